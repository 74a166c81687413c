// The settings file a run with a given command line reads.
#pragma once

#include <string>

#include "app/CommandLine.h"

// The full host path of the settings file: --settings as given, made full against the current
// folder, else the usual one (DefaultSettingsFile). Each front and --help name and read this one.
std::string SettingsFileInUse(const TCommandLine& Line);

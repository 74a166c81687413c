// --init: the settings template, written where the settings file would be read.
#pragma once

#include "app/CommandLine.h"

// Writes the template where SettingsFileInUse(Line) says, never over a file that is there, and prints
// its path on stdout; returns the exit code (1 when a file was there or it could not be written).
int InitSettings(const TCommandLine& Line);

// Where the settings live when no --settings names them.
#pragma once

#include <string>

// The settings file's full path in Windows form: trovamel.ini beside the running executable.
std::string DefaultSettingsFile();

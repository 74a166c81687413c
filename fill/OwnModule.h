// Finding and loading one of the program's own modules (shared objects it loads only when a setting
// needs their libraries).
#pragma once

#include <string>
#include <vector>

#include "platform/Module.h"

// Where the program looks for the module FileName: beside the running executable (the build tree),
// then in lib/trovamel/modules beside the program's folder once installed. Host paths.
std::vector<std::string> OwnModulePlaces(const std::string& FileName);

// Loads the module at HostPath, or the first of OwnModulePlaces(FileName) when HostPath is "", whose
// VersionSymbol gives Version; not loaded, with Reason set (Kind names the module in it, "tag module"),
// when none loads or it is of another build.
TModule LoadOwnModule(const std::string& HostPath, const std::string& FileName, const std::string& Kind,
                      const char* VersionSymbol, int Version, std::string& Reason);

// The program's own modules (loaded at run time, beside the program or below its folder once
// installed), each refused when it is of another build.
#pragma once

#include <string>
#include <vector>

#include "platform/Module.h"

// Where the program looks for the module FileName: beside the running executable (the build tree),
// then in modules below its folder (the window program's, installed in lib/trovamel), then in
// lib/trovamel/modules beside the program's folder once installed (the program's, in bin). Host paths.
std::vector<std::string> ModulePlaces(const char* FileName);

// Loads the module at HostPath, or the first of ModulePlaces(FileName) when HostPath is "", whose
// VersionSymbol gives Version. Not loaded, with Reason set ("no tag module (trovamel-tags.so) beside the
// program", Kind being "tag module"), when none loads or it is of another build.
TModule LoadProgramModule(const std::string& HostPath, const char* FileName, const char* Kind,
                          const char* VersionSymbol, int Version, std::string& Reason);

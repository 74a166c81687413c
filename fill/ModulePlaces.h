// Where the program looks for a module of its own (a shared library it loads at run time).
#pragma once

#include <string>
#include <vector>

// The host paths of the module file Name, in the order tried: beside the running executable (the
// build tree), in lib/trovamel/modules beside the program's folder once installed, and in the modules
// folder beside the window program, which is installed in lib/trovamel itself.
std::vector<std::string> ModulePlaces(const std::string& Name);

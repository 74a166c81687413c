// The program as a whole: the window, or a run in the terminal, as the command line says.
#pragma once

#include <string>
#include <vector>

// The process's exit code.
int RunProgram(int Argc, char** Argv);
// The application's icon, one PNG a size, from the program's resources.
std::vector<std::string> ApplicationIconFiles();

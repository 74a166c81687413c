// The program as a whole: the window, or a run in the terminal, as the command line says.
#pragma once

// The process's exit code.
int RunProgram(int Argc, char** Argv);

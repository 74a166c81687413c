// The terminal front: one fill run with no window, its messages on stderr and its summary on stdout.
#pragma once

#include <string>

#include "app/CommandLine.h"

// Runs the fill the command line asks for; returns the process's exit code: 0 the fill ran, 1 it
// ended with an error, 3 no disk in the drive, 128 + N when signal N stopped it.
int RunInTerminal(const TCommandLine& Line);
// Writes Text on stdout and returns Code; where the write fails, says so on stderr and returns 1
// (output that never arrived is no success).
int PrintOnStdout(const std::string& Text, int Code);

// The terminal a command-line run talks to: its streams, and whether they are terminals.
#pragma once

#include <string>

bool StdinIsTerminal();
bool StderrIsTerminal();
// Writes all of Text; a failed write (a closed pipe, a hung-up terminal) is ignored, since nothing
// the program still has to do may depend on it.
void WriteStdout(const std::string& Text);
void WriteStderr(const std::string& Text);
// One line read from stdin, without its end; false at the end of input.
bool ReadStdinLine(std::string& Line);

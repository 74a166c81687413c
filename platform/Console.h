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
// The width of the terminal on stderr in columns; 0 where stderr is no terminal or gives none.
int StderrColumns();
// From the first call on, a change of the terminal's size (SIGWINCH) is noted for TakeTerminalResize.
void WatchTerminalResizes();
// True once after each change of the terminal's size since the last call.
bool TakeTerminalResize();

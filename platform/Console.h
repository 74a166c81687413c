// The terminal a command-line run talks to: its streams, and whether they are terminals.
#pragma once

#include <string>

#include "platform/Errors.h"
#include "platform/Types.h"

bool StdinIsTerminal();
bool StderrIsTerminal();
// At start: each of descriptors 0, 1 and 2 that is closed is opened on /dev/null, so that no file
// or pipe the program opens later takes its number and receives what is meant for the terminal.
void OpenClosedStandardStreams();
// Writes all of Text; the first failure (a full disk, a closed pipe), which the caller reports: output
// that did not arrive is an error.
TSysError WriteStdout(const std::string& Text);
// Writes all of Text; a failed write is ignored: there is nowhere left to say it.
void WriteStderr(const std::string& Text);
// One line read from stdin, without its end; false at the end of input.
bool ReadStdinLine(std::string& Line);
// All of stdin up to its end, or up to one byte past Limit; the read's failure, when one failed.
TSysError ReadStdinToEnd(std::string& Text, std::size_t Limit);
// The width of the terminal on stderr in columns; 0 where stderr is no terminal or gives none.
int StderrColumns();
// From the first call on, a change of the terminal's size (SIGWINCH) is noted for TakeTerminalResize.
void WatchTerminalResizes();
// True once after each change of the terminal's size since the last call.
bool TakeTerminalResize();

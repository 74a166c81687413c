// The signals that ask a desktop program to end (SIGTERM at shutdown, SIGHUP at logout or when its
// terminal closes, SIGINT from Ctrl+C), turned into something an event loop can watch.
#pragma once

// From the first call on, those signals no longer end the process at once: each writes a byte to a
// pipe, whose read end this returns (the same one on every call; -1 when none could be made). Any
// thread may take the signal; the watcher of the pipe decides what to do.
int WatchQuitSignals();
// Empties the pipe; the last signal that had come (SIGTERM, ...), or 0 for none.
int TakeQuitSignals();
// A write to a closed pipe or a hung-up terminal fails with an error instead of ending the process,
// so that a run's clean-up always finishes.
void IgnoreBrokenPipes();

// --list-drives: the removable drives mounted now, each with the [Drives] line that names it.
#pragma once

#include "app/CommandLine.h"

// Prints the list (or, with --json, a JSON array) on stdout; returns the exit code, 0 also when
// nothing is mounted. With --all every file system on a block device is listed, loop devices too.
int ListDrives(const TCommandLine& Line);

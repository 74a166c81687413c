// Starting a built program from a test, in a child with no display, and waiting for its end.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// Forks; the child unsets DISPLAY and WAYLAND_DISPLAY, so that no window opens unless Prepare sets
// one, runs Prepare (to set up its descriptors and environment) and executes Binary with Args (exit
// 127 when it cannot). -1 when no child could be made.
pid_t SpawnProgram(const std::string& Binary, const std::vector<std::string>& Args,
                   const std::function<void()>& Prepare = nullptr);
// Waits for Child to end: its exit code as a shell reports it, 128 + N for a signal N; -1 when
// there is no such child.
int WaitForExit(pid_t Child);

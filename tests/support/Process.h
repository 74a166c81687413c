// This process's threads, as the kernel lists them: how many, and what each is doing.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// The ids of this process's threads now.
std::vector<long> ThreadIds();
// How many threads this process has now.
std::size_t ThreadCount();
// A thread's scheduler state, field 3 of its stat line ('S' asleep, 'R' running); '?' when it is gone.
char SchedulerState(long Tid);
// A thread's nice value, field 19 of its stat line; none when it is gone.
std::optional<int> NiceValue(long Tid);

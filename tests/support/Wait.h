// Waiting with a deadline: no test waits forever, and one that waits too long fails.
#pragma once

#include <chrono>
#include <functional>

// Asks Done until it holds, running Between after each no; false once Deadline has passed first.
bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline,
               const std::function<void()>& Between);

// Asks Done every Step until it holds; false once Deadline has passed first.
bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline,
               std::chrono::milliseconds Step = std::chrono::milliseconds(5));

// Runs the waiting UI-thread calls (CheckSynchronize) until Done holds; false once Deadline has passed.
bool PumpUntil(const std::function<bool()>& Done,
               std::chrono::milliseconds Deadline = std::chrono::seconds(30));

// Returns once the coarse clock, which stamps the changes of files and folders, has moved on: every
// change made before has times older than any read from now on, and every change made after has
// later times than those. Listings with no tick (TFolderListings(0)) then behave as they do with the
// real tick once it has passed, without its wait. The clock moves every few milliseconds.
void WaitForTimestampTick();

// Waiting out the clock that file systems stamp changes with, instead of sleeping a guessed while.
#pragma once

#include <time.h>

#include <chrono>
#include <thread>

namespace testsupport {

// Returns once the coarse clock, which stamps the changes of files and folders, has moved on: every
// change made before has times older than any read from now on, and every change made after has
// later times than those. Listings with no tick (TFolderListings(0)) then behave as they do with the
// real tick once it has passed, without the wait. The tick is a few milliseconds.
inline void WaitForTimestampTick() {
  timespec Start{};
  clock_gettime(CLOCK_REALTIME_COARSE, &Start);
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    timespec Now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &Now);
    if (Now.tv_sec != Start.tv_sec || Now.tv_nsec != Start.tv_nsec) return;
    if (std::chrono::steady_clock::now() > Deadline) return; // a clock that never moves: tests will say
    std::this_thread::yield();
  }
}

} // namespace testsupport

/*
 * The waits here share one loop on the steady clock, which setting the system time does not
 * disturb, and differ in what they run between two questions: a sleep, the waiting UI-thread calls
 * or a yield.
 */
#include "tests/support/Wait.h"

#include <time.h>

#include <thread>

#include "platform/Threads.h"

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline,
               const std::function<void()>& Between) {
  const auto End = std::chrono::steady_clock::now() + Deadline;
  // Done is asked before the clock is, so a condition that already holds succeeds even with a zero
  // deadline.
  while (!Done()) {
    if (std::chrono::steady_clock::now() > End) return false;
    Between();
  }
  return true;
}

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline,
               std::chrono::milliseconds Step) {
  return WaitUntil(Done, Deadline, [Step] { std::this_thread::sleep_for(Step); });
}

bool PumpUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline) {
  return WaitUntil(Done, Deadline, [] { CheckSynchronize(10); });
}

void WaitForTimestampTick() {
  const auto Coarse = [] {
    timespec Now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &Now);
    return std::chrono::seconds(Now.tv_sec) + std::chrono::nanoseconds(Now.tv_nsec);
  };
  // The wait is for any change, so a clock set back ends it too.
  const auto Start = Coarse();
  // A clock that never moves leaves the test to fail on what it checks.
  WaitUntil([&] { return Coarse() != Start; }, std::chrono::seconds(5), [] { std::this_thread::yield(); });
}

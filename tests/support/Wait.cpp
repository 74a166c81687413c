#include "tests/support/Wait.h"

#include <thread>

#include "platform/Threads.h"

bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline,
               const std::function<void()>& Between) {
  const auto End = std::chrono::steady_clock::now() + Deadline;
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

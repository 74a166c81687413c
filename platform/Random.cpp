// Random bits from the kernel, for seeds.
#include "platform/Random.h"

#include <sys/random.h>

#include <cerrno>
#include <chrono>
#include <cstddef>

std::uint64_t RandomSeed() {
  // One call, where the standard library's device would first probe the processor for its own
  // instructions (in a virtual machine, each probe is a trip to the host).
  std::uint64_t Value = 0;
  auto* Bytes = reinterpret_cast<unsigned char*>(&Value);
  std::size_t Got = 0;
  while (Got < sizeof Value) {
    const ssize_t Now = getrandom(Bytes + Got, sizeof Value - Got, 0);
    if (Now > 0) {
      Got += static_cast<std::size_t>(Now);
    } else if (Now < 0 && errno != EINTR) {
      // No kernel source at all (a kernel before 3.17): the clock still makes each run its own.
      return Value ^ static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
  }
  return Value;
}

// Closing an owned file descriptor.
#include "platform/UniqueFd.h"

#include <cerrno>

#include <unistd.h>

bool TUniqueFd::Reset(int Fd) noexcept {
  const int Old = std::exchange(FFd, Fd);
  if (Old < 0) return true;
  return ::close(Old) == 0 || errno == EINTR;
}

// Quit signals through a pipe: the handler only writes one byte, which is safe in a signal handler.
#include "platform/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace {

// The pipe is process-wide by nature: a signal handler has no other way to reach the loop.
int GQuitPipe[2] = {-1, -1};

void OnQuitSignal(int) {
  const int Saved = errno;
  const char Byte = 1;
  // A full pipe already holds an unread signal: losing this byte loses nothing.
  [[maybe_unused]] const ssize_t Ignored = ::write(GQuitPipe[1], &Byte, 1);
  errno = Saved;
}

} // namespace

int WatchQuitSignals() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    if (::pipe2(GQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      GQuitPipe[0] = GQuitPipe[1] = -1;
      return;
    }
    struct sigaction Action {};
    Action.sa_handler = OnQuitSignal;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    for (int Signal : {SIGTERM, SIGHUP, SIGINT})
      ::sigaction(Signal, &Action, nullptr);
  });
  return GQuitPipe[0];
}

bool TakeQuitSignals() {
  if (GQuitPipe[0] < 0) return false;
  bool Any = false;
  char Bytes[64];
  ssize_t Got;
  while ((Got = ::read(GQuitPipe[0], Bytes, sizeof Bytes)) > 0 || (Got < 0 && errno == EINTR))
    Any = Any || Got > 0;
  return Any;
}

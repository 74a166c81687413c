// Quit signals through a pipe: the handler only writes one byte, which is safe in a signal handler.
#include "platform/Signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/PosixInternal.h"

namespace {

// The pipe is process-wide by nature: a signal handler has no other way to reach the loop.
int GQuitPipe[2] = {-1, -1};

void OnQuitSignal(int Signal) {
  const int Saved = errno;
  const char Byte = static_cast<char>(Signal);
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

int TakeQuitSignals() {
  if (GQuitPipe[0] < 0) return 0;
  int Last = 0;
  char Bytes[64];
  for (;;) {
    const ssize_t Got = RetryOnEintr([&] { return ::read(GQuitPipe[0], Bytes, sizeof Bytes); });
    if (Got <= 0) return Last;
    Last = static_cast<unsigned char>(Bytes[Got - 1]);
  }
}

void IgnoreBrokenPipes() {
  struct sigaction Action {};
  Action.sa_handler = SIG_IGN;
  sigemptyset(&Action.sa_mask);
  ::sigaction(SIGPIPE, &Action, nullptr);
}

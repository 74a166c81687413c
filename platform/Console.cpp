// Console streams through plain write(2), retried on interruption.
#include "platform/Console.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/ErrorsInternal.h"
#include "platform/PosixInternal.h"

namespace {

TSysError WriteAll(int Fd, const std::string& Text) {
  std::size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t Put = RetryOnEintr([&] { return ::write(Fd, Text.data() + Done, Text.size() - Done); });
    if (Put < 0) return CallFailed(TSysCall::Write, TErrorSide::None);
    // A write that stores nothing would be tried for ever.
    if (Put == 0) return OwnError(WinError::IoDevice);
    Done += static_cast<std::size_t>(Put);
  }
  return {};
}

// Set by the handler, so process-wide by nature; lock-free, so a handler may touch it.
std::atomic<bool> GResized{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void OnResize(int) {
  GResized.store(true, std::memory_order_relaxed);
}

} // namespace

bool StdinIsTerminal() {
  return ::isatty(0) == 1;
}

bool StderrIsTerminal() {
  return ::isatty(2) == 1;
}

void OpenClosedStandardStreams() {
  for (int Fd = 0; Fd <= 2; ++Fd) {
    if (::fcntl(Fd, F_GETFD) != -1) continue;
    // The lowest free descriptor: this one, as those below it are open now.
    const int Null = ::open("/dev/null", Fd == 0 ? O_RDONLY : O_WRONLY);
    if (Null >= 0 && Null != Fd) ::close(Null);
  }
}

TSysError WriteStdout(const std::string& Text) {
  return WriteAll(1, Text);
}

void WriteStderr(const std::string& Text) {
  // There is nowhere left to say it failed.
  (void)WriteAll(2, Text);
}

bool ReadStdinLine(std::string& Line) {
  Line.clear();
  for (;;) {
    char C;
    const ssize_t Got = RetryOnEintr([&] { return ::read(0, &C, 1); });
    if (Got <= 0) return !Line.empty();
    if (C == '\n') return true;
    Line += C;
  }
}

TSysError ReadStdinToEnd(std::string& Text, std::size_t Limit) {
  Text.clear();
  char Buffer[65536];
  while (Text.size() <= Limit) {
    const ssize_t Got = RetryOnEintr([&] { return ::read(0, Buffer, sizeof Buffer); });
    if (Got < 0) return CallFailed(TSysCall::Read, TErrorSide::Source);
    if (Got == 0) break;
    Text.append(Buffer, static_cast<std::size_t>(Got));
  }
  return {};
}

int StderrColumns() {
  winsize Size{};
  if (::ioctl(2, TIOCGWINSZ, &Size) != 0) return 0;
  return Size.ws_col;
}

void WatchTerminalResizes() {
  static std::once_flag Once;
  std::call_once(Once, [] {
    struct sigaction Action {};
    Action.sa_handler = OnResize;
    sigemptyset(&Action.sa_mask);
    Action.sa_flags = SA_RESTART;
    ::sigaction(SIGWINCH, &Action, nullptr);
  });
}

bool TakeTerminalResize() {
  return GResized.exchange(false, std::memory_order_relaxed);
}

// Console streams through plain write(2), retried on interruption and never fatal.
#include "platform/Console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/PosixInternal.h"

namespace {

void WriteAll(int Fd, const std::string& Text) {
  std::size_t Done = 0;
  while (Done < Text.size()) {
    const ssize_t Put = RetryOnEintr([&] { return ::write(Fd, Text.data() + Done, Text.size() - Done); });
    if (Put <= 0) return;
    Done += static_cast<std::size_t>(Put);
  }
}

} // namespace

bool StdinIsTerminal() {
  return ::isatty(0) == 1;
}

bool StderrIsTerminal() {
  return ::isatty(2) == 1;
}

void WriteStdout(const std::string& Text) {
  WriteAll(1, Text);
}

void WriteStderr(const std::string& Text) {
  WriteAll(2, Text);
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

// The display check: the environment, then a connection to the X server it names.
#include "platform/Display.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "platform/PosixInternal.h"
#include "platform/UniqueFd.h"

namespace {

// An unset variable and one set to nothing both come back as "", so the checks below treat them
// alike.
std::string Env(const char* Name) {
  const char* Value = std::getenv(Name);
  return Value == nullptr ? std::string() : std::string(Value);
}

// Connects without blocking for longer than a moment: a display that does not answer counts as none.
bool ConnectWithin(int Fd, const sockaddr* Address, socklen_t Length) {
  if (::connect(Fd, Address, Length) == 0) return true;
  // Interrupted, a non-blocking connect goes on in the background, as one in progress does.
  if (errno != EINPROGRESS && errno != EINTR) return false;
  // The socket turns writable once the connect has ended, well or badly. If that takes longer than
  // 2000 ms, poll returns 0 and the display counts as silent.
  pollfd Poll{Fd, POLLOUT, 0};
  if (RetryOnEintr([&] { return ::poll(&Poll, 1, 2000); }) != 1) return false;
  int Error = 0;
  socklen_t Size = sizeof Error;
  // A refused connection also wakes the poll, so only SO_ERROR tells whether the connect
  // succeeded.
  return ::getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Error, &Size) == 0 && Error == 0;
}

bool LocalXAnswers(const std::string& Number) {
  const std::string Path = "/tmp/.X11-unix/X" + Number;
  // The abstract name first, as the X libraries try it, then the file.
  for (const bool Abstract : {true, false}) {
    // Each address gets a socket of its own, closed at the end of its round, so a failed first
    // attempt leaves nothing behind for the second.
    const TUniqueFd Socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!Socket.IsOpen()) return false;
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte. Address{} has already put it there, so the path is
    // copied in from index 1.
    const std::size_t Offset = Abstract ? 1 : 0;
    if (Path.size() + Offset >= sizeof Address.sun_path) return false;
    std::memcpy(Address.sun_path + Offset, Path.data(), Path.size());
    // Every byte within the length belongs to an abstract name, so the length must stop at the
    // last character: for display 0 that is the offset of sun_path + 1 + 17. The size of the whole
    // structure would name another socket.
    const auto Length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + Offset + Path.size());
    if (ConnectWithin(Socket.Get(), reinterpret_cast<const sockaddr*>(&Address), Length)) return true;
  }
  return false;
}

bool RemoteXAnswers(const std::string& Host, const std::string& Number) {
  addrinfo Hints{};
  Hints.ai_socktype = SOCK_STREAM;
  addrinfo* Found = nullptr;
  // Display N listens on TCP port 6000 + N: "1" gives 6001.
  const std::string Port = std::to_string(6000 + std::atoi(Number.c_str()));
  if (::getaddrinfo(Host.c_str(), Port.c_str(), &Hints, &Found) != 0) return false;
  bool Answers = false;
  // The wait applies to each address in turn, so a host with several silent addresses takes longer
  // than one wait.
  for (addrinfo* A = Found; A != nullptr && !Answers; A = A->ai_next) {
    const TUniqueFd Socket(
        ::socket(A->ai_family, A->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, A->ai_protocol));
    Answers = Socket.IsOpen() && ConnectWithin(Socket.Get(), A->ai_addr, A->ai_addrlen);
  }
  ::freeaddrinfo(Found);
  return Answers;
}

} // namespace

bool DisplayAvailable(const std::string& Platform, std::string& Why) {
  const std::string Chosen = Platform.empty() ? Env("QT_QPA_PLATFORM") : Platform;
  // Only the first choice counts, without its options: "wayland;xcb" gives "wayland".
  const std::string First = Chosen.substr(0, Chosen.find_first_of(":;"));
  if (!First.empty() && First != "xcb" && First.rfind("wayland", 0) != 0) return true;
  // A Wayland platform asked for by name does not fall back to DISPLAY; with no platform named, an
  // unset WAYLAND_DISPLAY leads on to the X check.
  if (First.rfind("wayland", 0) == 0 || (First.empty() && !Env("WAYLAND_DISPLAY").empty())) {
    if (!Env("WAYLAND_DISPLAY").empty()) return true;
    Why = "WAYLAND_DISPLAY is not set";
    return false;
  }
  const std::string Display = Env("DISPLAY");
  if (Display.empty()) {
    Why = "DISPLAY is not set";
    return false;
  }
  // [host]:number[.screen]
  const std::size_t Colon = Display.rfind(':');
  if (Colon == std::string::npos) {
    Why = "DISPLAY=" + Display + " names no display";
    return false;
  }
  const std::string Host = Display.substr(0, Colon);
  // For "host:10.0" the colon is at 4 and the dot at 7, so 7 - 4 - 1 = 2 characters are taken,
  // "10". Without a dot the count is huge and substr stops at the end of the text.
  const std::string Number = Display.substr(Colon + 1, Display.find('.', Colon) - Colon - 1);
  const bool Answers = Host.empty() || Host == "unix" ? LocalXAnswers(Number) : RemoteXAnswers(Host, Number);
  if (!Answers) Why = "the X display " + Display + " does not answer";
  return Answers;
}

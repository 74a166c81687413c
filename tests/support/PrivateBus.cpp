// A private D-Bus bus and its stand-ins, each a child of the test stopped by its id.
#include "tests/support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/FileContents.h"
#include "tests/support/Spawn.h"

namespace {

// Debian's python3, which python3-dbusmock is installed for (a python3 earlier on PATH may lack it).
constexpr const char* kPython = "/usr/bin/python3";
// A daemon or a stand-in that has not said it is ready by then will not.
constexpr std::chrono::seconds kStartDeadline{30};

std::string OnPath(const std::string& Name) {
  const char* Path = std::getenv("PATH");
  std::stringstream Folders(Path != nullptr ? Path : "/usr/bin:/bin");
  for (std::string Folder; std::getline(Folders, Folder, ':');)
    if (!Folder.empty() && ::access((Folder + "/" + Name).c_str(), X_OK) == 0) return Folder + "/" + Name;
  return "";
}

// The first line Fd gives before the deadline, without its line end; "" at its end or past it.
std::string FirstLine(int Fd) {
  const auto Until = std::chrono::steady_clock::now() + kStartDeadline;
  std::string Text;
  while (Text.find('\n') == std::string::npos) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now())
            .count();
    pollfd Wait{Fd, POLLIN, 0};
    if (Left <= 0 || ::poll(&Wait, 1, static_cast<int>(Left)) <= 0) return "";
    char Buffer[256];
    const ssize_t Got = ::read(Fd, Buffer, sizeof Buffer);
    if (Got <= 0) return "";
    Text.append(Buffer, static_cast<std::size_t>(Got));
  }
  return Text.substr(0, Text.find('\n'));
}

// Starts Binary with Args, its stdout into a pipe, Variable set to Value in its environment: the
// child, and the pipe's end to read (closed by the caller).
pid_t SpawnWithPipe(const std::string& Binary, const std::vector<std::string>& Args, int& ReadEnd,
                    const std::string& Variable = "", const std::string& Value = "") {
  int Pipe[2];
  if (::pipe2(Pipe, O_CLOEXEC) != 0) return -1;
  const pid_t Child = SpawnProgram(Binary, Args, [&] {
    ::dup2(Pipe[1], 1);
    if (!Variable.empty()) ::setenv(Variable.c_str(), Value.c_str(), 1);
  });
  ::close(Pipe[1]);
  ReadEnd = Pipe[0];
  return Child;
}

void Stop(pid_t Child) {
  if (Child <= 0) return;
  ::kill(Child, SIGTERM);
  WaitForExit(Child);
}

} // namespace

TPrivateBus::TPrivateBus(const std::string& Folder) {
  const std::string Daemon = OnPath("dbus-daemon");
  if (Daemon.empty()) {
    FWhy = "dbus-daemon is not installed";
    return;
  }
  const std::string Config = Folder + "/bus.conf";
  // Anyone may connect, own a name and call anything: the test's programs run as whoever runs it.
  WriteFile(Config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                    "<busconfig>\n  <listen>unix:path=" +
                        Folder +
                        "/bus</listen>\n  <auth>EXTERNAL</auth>\n"
                        "  <policy context=\"default\">\n    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n"
                        "    <allow send_destination=\"*\"/>\n    <allow receive_sender=\"*\"/>\n"
                        "  </policy>\n</busconfig>\n");
  int Output = -1;
  const pid_t Child = SpawnWithPipe(
      Daemon, {"--config-file=" + Config, "--nofork", "--nopidfile", "--print-address=1"}, Output);
  if (Child <= 0) {
    FWhy = "dbus-daemon cannot be started";
    return;
  }
  FAddress = FirstLine(Output);
  ::close(Output);
  if (FAddress.empty()) {
    Stop(Child);
    FWhy = "dbus-daemon gave no address";
    return;
  }
  FDaemon = Child;
}

TPrivateBus::~TPrivateBus() {
  StopStandIns();
  Stop(FDaemon);
}

bool TPrivateBus::StartStandIn(const std::string& Template, bool SystemBus, const std::string& Parameters,
                               const std::string& Log) {
  if (!Running()) return false;
  int Output = -1;
  const pid_t Probe = SpawnWithPipe(kPython, {"-c", "import dbusmock"}, Output);
  ::close(Output);
  if (WaitForExit(Probe) != 0) {
    FWhy = "python3-dbusmock is not installed";
    return false;
  }
  const pid_t Child =
      SpawnWithPipe(kPython,
                    {std::string(TROVAMEL_SUPPORT_DIR) + "/dbus_mock_server.py", Template,
                     SystemBus ? "system" : "session", Log, Parameters},
                    Output, SystemBus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS", FAddress);
  const std::string Said = FirstLine(Output);
  ::close(Output);
  if (Said != "ready") {
    Stop(Child);
    FWhy = "the stand-in " + Template + " did not start";
    return false;
  }
  FStandIns.push_back(Child);
  return true;
}

void TPrivateBus::StopStandIns() {
  for (const pid_t Child : FStandIns)
    Stop(Child);
  FStandIns.clear();
}

std::string UDisksStandInTemplate() {
  return std::string(TROVAMEL_SUPPORT_DIR) + "/udisks2_standin.py";
}

std::vector<std::string> FileLines(const std::string& Path) {
  std::ifstream In(Path);
  std::vector<std::string> Lines;
  for (std::string Line; std::getline(In, Line);)
    if (!Line.empty()) Lines.push_back(Line);
  return Lines;
}

std::optional<std::pair<std::string, std::string>> BlockDeviceOfFolder(const std::string& Folder) {
  struct stat Info;
  if (::stat(Folder.c_str(), &Info) != 0) return std::nullopt;
  const std::string Numbers = std::to_string(major(Info.st_dev)) + ":" + std::to_string(minor(Info.st_dev));
  std::ifstream In("/proc/self/mountinfo");
  std::optional<std::pair<std::string, std::string>> Found;
  for (std::string Line; std::getline(In, Line);) {
    std::istringstream Fields(Line);
    std::string Id, Parent, Device, Root, Point, Field;
    Fields >> Id >> Parent >> Device >> Root >> Point;
    if (Device != Numbers) continue;
    while (Fields >> Field && Field != "-") {
    }
    std::string Type, Source;
    Fields >> Type >> Source;
    // The deepest mount of the device that holds the folder's path.
    std::error_code Error;
    if (Folder.rfind(Point, 0) == 0 && std::filesystem::is_block_file(Source, Error) &&
        (!Found || Point.size() >= Found->second.size()))
      Found = std::make_pair(Source, Point);
  }
  return Found;
}

// Test helpers on real files: a temporary folder, and a forked child (optionally unprivileged) with a
// deadline.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

// A folder made with mkdtemp under /tmp, removed with everything in it at the end.
class TTempDir {
public:
  TTempDir() {
    char Template[] = "/tmp/trovamel-test-XXXXXX";
    if (::mkdtemp(Template) != nullptr) FPath = Template;
  }
  ~TTempDir() {
    if (FPath.empty()) return;
    std::error_code Ignored;
    // Folders a test made unwritable would keep their files.
    for (auto It = std::filesystem::recursive_directory_iterator(FPath, Ignored);
         It != std::filesystem::recursive_directory_iterator(); It.increment(Ignored))
      if (It->is_directory(Ignored) && !It->is_symlink(Ignored))
        std::filesystem::permissions(It->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, Ignored);
    std::filesystem::remove_all(FPath, Ignored);
  }
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;

  const std::string& Path() const { return FPath; }
  // Host path of a name inside the folder.
  std::string operator/(const std::string& Name) const { return FPath + "/" + Name; }

private:
  std::string FPath;
};

inline void WriteFileBytes(const std::string& Path, const std::string& Bytes) {
  std::ofstream(Path, std::ios::binary | std::ios::trunc)
      .write(Bytes.data(), static_cast<std::streamsize>(Bytes.size()));
}

inline std::string ReadFileBytes(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

// The uid and gid the child takes when it drops root (nobody/nogroup on Debian).
constexpr uid_t TestNobody = 65534;

// Exit codes a child body returns.
constexpr int ChildOk = 0;
constexpr int ChildSkip = 77; // the environment does not allow what the test needs

struct TChildOutcome {
  bool TimedOut = false;
  int ExitCode = -1;  // -1 when the child did not exit normally
  std::string Output; // what the body put into its Output
};

// Forks; the child drops to TestNobody when DropRoot is set and it runs as root (so that file modes
// apply to it), runs Body and exits with its result. Root that cannot drop gives ChildSkip. The
// parent collects Output and the exit code, killing the child once Deadline has passed.
inline TChildOutcome RunInChild(const std::function<int(std::string& Output)>& Body, bool DropRoot,
                                std::chrono::seconds Deadline = std::chrono::seconds(60)) {
  TChildOutcome Outcome;
  int Pipe[2];
  if (::pipe(Pipe) != 0) return Outcome;
  pid_t Child = ::fork();
  if (Child < 0) {
    ::close(Pipe[0]);
    ::close(Pipe[1]);
    return Outcome;
  }
  if (Child == 0) {
    ::close(Pipe[0]);
    int Code = ChildOk;
    std::string Output;
    if (DropRoot && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(TestNobody, TestNobody, TestNobody) != 0 ||
         ::setresuid(TestNobody, TestNobody, TestNobody) != 0)) {
      Code = ChildSkip;
      Output = "cannot drop root";
    } else {
      try {
        Code = Body(Output);
      } catch (const std::exception& E) {
        Output += std::string("exception: ") + E.what();
        Code = 99;
      } catch (...) {
        Output += "unknown exception";
        Code = 99;
      }
    }
    const char* Data = Output.data();
    std::size_t Left = Output.size();
    while (Left > 0) {
      ssize_t Written = ::write(Pipe[1], Data, Left);
      if (Written <= 0) break;
      Data += Written;
      Left -= static_cast<std::size_t>(Written);
    }
    ::_exit(Code);
  }

  ::close(Pipe[1]);
  const auto Until = std::chrono::steady_clock::now() + Deadline;
  char Chunk[4096];
  for (;;) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(Until - std::chrono::steady_clock::now());
    if (Left.count() <= 0) {
      Outcome.TimedOut = true;
      ::kill(Child, SIGKILL);
      break;
    }
    pollfd Poll{Pipe[0], POLLIN, 0};
    if (::poll(&Poll, 1, static_cast<int>(Left.count())) <= 0) continue;
    ssize_t Got = ::read(Pipe[0], Chunk, sizeof Chunk);
    if (Got <= 0) break;
    Outcome.Output.append(Chunk, static_cast<std::size_t>(Got));
  }
  ::close(Pipe[0]);
  int Status = 0;
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  if (!Outcome.TimedOut && WIFEXITED(Status)) Outcome.ExitCode = WEXITSTATUS(Status);
  return Outcome;
}

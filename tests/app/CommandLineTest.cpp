// The command line end to end: the built program run as a subprocess with no display.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/ExitCodes.h"
#include "platform/Platform.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

struct TOutcome {
  int ExitCode = -1; // 128 + N for a signal N, as a shell reports it
  std::string Out, Err;
  bool TimedOut = false;
};

// Runs the program with Args, no DISPLAY and no platform set; While, when given, runs in the parent
// while the program runs, with its pid. Binary is the program to run.
TOutcome RunProgram(const std::vector<std::string>& Args, const std::function<void(pid_t)>& While = nullptr,
                    const std::string& Binary = TROVAMEL_BINARY) {
  TOutcome Outcome;
  int Out[2], Err[2];
  if (::pipe2(Out, O_CLOEXEC) != 0 || ::pipe2(Err, O_CLOEXEC) != 0) return Outcome;
  std::vector<std::string> Argv{Binary};
  Argv.insert(Argv.end(), Args.begin(), Args.end());
  const pid_t Child = ::fork();
  if (Child == 0) {
    ::dup2(Out[1], 1);
    ::dup2(Err[1], 2);
    const int Null = ::open("/dev/null", O_RDONLY);
    ::dup2(Null, 0);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("QT_QPA_PLATFORM");
    std::vector<char*> Pointers;
    for (std::string& A : Argv)
      Pointers.push_back(A.data());
    Pointers.push_back(nullptr);
    ::execv(Pointers[0], Pointers.data());
    ::_exit(127);
  }
  ::close(Out[1]);
  ::close(Err[1]);
  std::thread Watcher;
  if (While) Watcher = std::thread([&] { While(Child); });
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pollfd Polls[2] = {{Out[0], POLLIN, 0}, {Err[0], POLLIN, 0}};
  int Open = 2;
  while (Open > 0) {
    if (std::chrono::steady_clock::now() > Deadline) {
      Outcome.TimedOut = true;
      ::kill(Child, SIGKILL);
      break;
    }
    if (::poll(Polls, 2, 200) <= 0) continue;
    for (pollfd& P : Polls) {
      if (P.fd < 0 || P.revents == 0) continue;
      char Chunk[4096];
      const ssize_t Got = ::read(P.fd, Chunk, sizeof Chunk);
      if (Got <= 0) {
        ::close(P.fd);
        P.fd = -1;
        --Open;
        continue;
      }
      (P.fd == Out[0] ? Outcome.Out : Outcome.Err).append(Chunk, static_cast<std::size_t>(Got));
    }
  }
  for (pollfd& P : Polls)
    if (P.fd >= 0) ::close(P.fd);
  int Status = 0;
  while (::waitpid(Child, &Status, 0) < 0 && errno == EINTR) {
  }
  if (Watcher.joinable()) Watcher.join();
  if (WIFEXITED(Status)) Outcome.ExitCode = WEXITSTATUS(Status);
  if (WIFSIGNALED(Status)) Outcome.ExitCode = 128 + WTERMSIG(Status);
  return Outcome;
}

// Every regular file below Root with its size and last-write time: a run that changes nothing
// leaves this exactly as it was.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> State(const fs::path& Root) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> Files;
  for (const auto& E : fs::recursive_directory_iterator(Root))
    if (E.is_regular_file()) Files[E.path().string()] = {E.file_size(), E.last_write_time()};
  return Files;
}

class CommandLineTest : public ::testing::Test {
protected:
  void SetUp() override {
    Source = Temp / "music";
    Target = Temp / "stick";
    fs::create_directories(Source + "/sub");
    fs::create_directories(Target);
    Settings = Temp / "my settings.ini";
  }
  void WriteSettings(const std::string& Default) {
    WriteFile(Settings,
              "[Drives]\nF=" + Target + "\n[Default]\nDirectory=" + Source + "\nLetter=F\n" + Default);
  }

  TTempDir Temp;
  std::string Source, Target, Settings;
};

TEST_F(CommandLineTest, HelpVersionAndUsageErrors) {
  WriteSettings("Size=1\nExt0=mp3\n");
  const TOutcome Help = RunProgram({"--help"});
  EXPECT_EQ(Help.ExitCode, 0);
  for (const char* Option : {"--fill", "--dry-run", "--quiet", "--settings", "-h, --help", "-V, --version",
                             "--  ", "Exit codes:", "  4        another run"})
    EXPECT_NE(Help.Out.find(Option), std::string::npos) << Option;
  // It names the file a run would read now: the one given, or the usual one.
  const TOutcome Given = RunProgram({"--settings", Settings, "-h"});
  EXPECT_NE(Given.Out.find("Settings file: " + Settings + "\n"), std::string::npos) << Given.Out;
  EXPECT_NE(Help.Out.find("/trovamel.ini\n"), std::string::npos) << Help.Out;

  for (const char* Asked : {"--version", "-V"}) {
    SCOPED_TRACE(Asked);
    const TOutcome Version = RunProgram({Asked});
    EXPECT_EQ(Version.ExitCode, 0);
    EXPECT_EQ(Version.Out.rfind("trovamel ", 0), 0u) << Version.Out;
    EXPECT_NE(Version.Out.find("\nCopyright (C) "), std::string::npos) << Version.Out;
    EXPECT_NE(Version.Out.find("\nLicense: MIT"), std::string::npos) << Version.Out;
  }

  // "--" ends the options, and no operand is taken before or after it.
  WriteFile(Source + "/a.mp3", "song");
  const TOutcome Ended = RunProgram({"--fill", "--settings", Settings, "--"});
  EXPECT_EQ(Ended.ExitCode, 0) << Ended.Err;

  // Columns: arguments, what stderr must say.
  const std::pair<std::vector<std::string>, std::string> Errors[] = {
      {{"--bogus"}, "unknown option --bogus"},
      {{"--fill", "--settings"}, "--settings needs a file"},
      {{"--dry-run"}, "--dry-run goes with --fill"},
      {{"--fill", "-style", "Fusion"}, "does not go with --fill"},
      {{"--fill", "extra"}, "unexpected operand 'extra'"},
      {{"--fill", "-"}, "unexpected operand '-'"},
      {{"--fill", "--", "--quiet"}, "unexpected operand '--quiet'"},
      {{"--fill", "--", "song.mp3"}, "unexpected operand 'song.mp3'"},
      {{"--", "--"}, "unexpected operand '--'"},
  };
  for (const auto& [Args, Says] : Errors) {
    SCOPED_TRACE(Args.back());
    const TOutcome Wrong = RunProgram(Args);
    EXPECT_EQ(Wrong.ExitCode, 2);
    EXPECT_EQ(Wrong.Err.rfind("trovamel: ", 0), 0u) << Wrong.Err;
    EXPECT_NE(Wrong.Err.find(Says + "\n"), std::string::npos) << Wrong.Err;
    EXPECT_EQ(Wrong.Out, "");
  }

  // The window with nowhere to show: one line, exit 1, never an abort.
  const TOutcome Window = RunProgram({});
  EXPECT_EQ(Window.ExitCode, 1);
  EXPECT_NE(Window.Err.find("cannot open the window"), std::string::npos) << Window.Err;
  EXPECT_EQ(std::count(Window.Err.begin(), Window.Err.end(), '\n'), 1) << Window.Err;
}

TEST_F(CommandLineTest, ADryRunListsTheClearingAndChangesNothing) {
  fs::create_directories(Target + "/sub");
  for (const char* Old : {"old.mp3", "sub/OLD.MP3", ".trovamel-abc-1.part"})
    WriteFile(Target + "/" + Old, std::string(1000, 'o'));
  WriteFile(Target + "/keep.txt", "keep");
  WriteFile(Source + "/a.mp3", std::string(3000, 'a'));
  WriteFile(Source + "/sub/b.mp3", std::string(5000, 'b'));
  WriteSettings("Size=10\nExt0=mp3\n");
  const auto TargetBefore = State(Target);
  const auto SourceBefore = State(Source);

  const TOutcome Dry = RunProgram({"--fill", "--dry-run", "--settings", Settings});
  EXPECT_EQ(Dry.ExitCode, 0) << Dry.Err;
  EXPECT_EQ(Dry.Out, Target + "/old.mp3\n" + Target + "/sub/OLD.MP3\n" + Target +
                         "/.trovamel-abc-1.part\n"
                         "The clearing would delete 3 files, 0.0 MiB.\n"
                         "Candidates: 2 files, 0.0 MiB.\n"
                         "Budget: 10.0 MiB.\n");
  EXPECT_EQ(State(Target), TargetBefore);
  EXPECT_EQ(State(Source), SourceBefore);

  const TOutcome Quiet = RunProgram({"--fill", "--dry-run", "--quiet", "--settings", Settings});
  EXPECT_EQ(Quiet.ExitCode, 0);
  EXPECT_EQ(Quiet.Out, "");
}

TEST_F(CommandLineTest, AFillPrintsItsSummaryAndErrorsTheirMessageAndCode) {
  for (int I = 0; I < 6; ++I)
    WriteFile(Source + "/s" + std::to_string(I) + ".mp3", std::string(300000, static_cast<char>('a' + I)));
  WriteSettings("Size=1\nExt0=mp3\n");
  const TOutcome Fill = RunProgram({"--fill", "--settings", Settings});
  EXPECT_EQ(Fill.ExitCode, 0) << Fill.Err;
  int Files = 0;
  std::uintmax_t Bytes = 0;
  for (const auto& E : fs::directory_iterator(Target)) {
    ++Files;
    Bytes += E.file_size();
    EXPECT_EQ(ReadFile(E.path()), ReadFile(Source + "/" + E.path().filename().string()));
  }
  EXPECT_EQ(Files, 3);
  char Summary[64];
  std::snprintf(Summary, sizeof Summary, "Trovamel - 3 files, %.1f MiB; 0 old files deleted\n",
                static_cast<double>(Bytes) / 1048576.0);
  EXPECT_EQ(Fill.Out, Summary);
  EXPECT_EQ(Fill.Err, "");

  // Columns: the [Default] lines, the exit code, stderr.
  const std::tuple<std::string, int, std::string> Errors[] = {
      {"Size=250 MB\nExt0=mp3\n", 1,
       "trovamel: The setting Size=\"250 MB\" in " + Settings + " is not a whole number of MiB.\n"},
      {"Size=1\nExt0=*\n", 1,
       "trovamel: The setting Ext0=\"*\" in " + Settings +
           " holds a wildcard (* or ?); nothing was deleted.\n"},
  };
  for (const auto& [Lines, Code, Says] : Errors) {
    SCOPED_TRACE(Lines);
    WriteSettings(Lines);
    const TOutcome Wrong = RunProgram({"--fill", "--settings", Settings});
    EXPECT_EQ(Wrong.ExitCode, Code);
    EXPECT_EQ(Wrong.Err, Says);
    EXPECT_EQ(Wrong.Out, "");
  }
  WriteFile(Settings, "[Drives]\nF=" + Temp / "unplugged" + "\n[Default]\nLetter=F\nSize=1\nExt0=mp3\n");
  const TOutcome NoDisk = RunProgram({"--fill", "--settings", Settings});
  EXPECT_EQ(NoDisk.ExitCode, 3);
  EXPECT_EQ(NoDisk.Err, "trovamel: Pas de disque dans le lecteur \n");
}

TEST_F(CommandLineTest, EachEndGivesTheExitCodeOfTheTableAndASummaryOnlyOnSuccess) {
  WriteFile(Source + "/a.mp3", "song");
  const std::string Stick = Target;
  const std::string Unplugged = Temp / "unplugged";
  const std::string ReadOnly = Temp / "read-only";
  fs::create_directories(ReadOnly);
  const bool Mounted =
      ::geteuid() == 0 && ::mount("tmpfs", ReadOnly.c_str(), "tmpfs", MS_RDONLY, "size=1M") == 0;
  const auto Settings = [this](const std::string& Stick, const std::string& Default) {
    WriteFile(this->Settings,
              "[Drives]\nF=" + Stick + "\n[Default]\nDirectory=" + Source + "\nLetter=F\n" + Default);
  };
  // Holds the target as another run would, for as long as the row runs.
  std::unique_ptr<TVolumeLock> Held;
  // Columns: what the row sets up, the arguments, the exit code, what stderr must hold, whether
  // stdout holds the summary.
  struct Row {
    const char* Name;
    std::function<void()> SetUp;
    std::vector<std::string> Args;
    int Code;
    std::string Says;
    bool Summary;
  };
  const std::vector<std::string> Fill{"--fill", "--settings", this->Settings};
  const Row Rows[] = {
      {"filled", [&] { Settings(Stick, "Size=1\nExt0=mp3\n"); }, Fill, kExitFilled, "", true},
      {"a dry run that would run",
       [&] { Settings(Stick, "Size=1\nExt0=mp3\n"); },
       {"--fill", "--dry-run", "--settings", this->Settings},
       kExitFilled,
       "",
       true},
      {"a settings error", [&] { Settings(Stick, "Size=x\nExt0=mp3\n"); }, Fill, kExitError,
       "is not a whole number", false},
      {"refused: nothing to copy", [&] { Settings(Stick, "Size=1\nExt0=ogg\n"); }, Fill, kExitError,
       "Nothing to copy", false},
      {"nothing landed after failures", [&] { Settings(ReadOnly, "Size=1\nExt0=mp3\n"); }, Fill, kExitError,
       "No file could be copied to F:.", false},
      {"usage", [] {}, {"--fill", "extra"}, kExitUsage, "unexpected operand 'extra'", false},
      {"not ready", [&] { Settings(Unplugged, "Size=1\nExt0=mp3\n"); }, Fill, kExitNotReady,
       "Pas de disque dans le lecteur", false},
      {"another run",
       [&] {
         Settings(Stick, "Size=1\nExt0=mp3\n");
         Held = std::make_unique<TVolumeLock>();
         MapDrive('L', Stick);
         ASSERT_TRUE(Held->TryLock("L:\\"));
       },
       Fill, kExitLocked, "Another run is filling F: now.", false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    if (std::string(R.Name) == "nothing landed after failures" && !Mounted) continue;
    R.SetUp();
    const TOutcome Run = RunProgram(R.Args);
    Held.reset();
    EXPECT_EQ(Run.ExitCode, R.Code) << Run.Err;
    EXPECT_NE(Run.Err.find(R.Says), std::string::npos) << Run.Err;
    // Whatever goes wrong says whose message it is.
    if (!Run.Err.empty()) {
      EXPECT_EQ(Run.Err.rfind("trovamel: ", 0), 0u) << Run.Err;
    }
    EXPECT_EQ(!Run.Out.empty(), R.Summary) << Run.Out;
  }
  if (Mounted)
    ::umount2(ReadOnly.c_str(), MNT_DETACH);
  else
    GTEST_SKIP()
        << "cannot mount a read-only tmpfs here, which the row \"nothing landed after failures\" needs";
}

TEST_F(CommandLineTest, WithoutSettingsNamedTheFileBesideTheProgramIsRead) {
  const std::string Bin = Temp / "portable";
  fs::create_directories(Bin);
  fs::copy_file(TROVAMEL_BINARY, Bin + "/trovamel");
  WriteSettings("Size=1\nExt0=mp3\n");
  fs::copy_file(Settings, Bin + "/trovamel.ini");
  WriteFile(Source + "/a.mp3", "song");
  const TOutcome Fill = RunProgram({"--fill"}, nullptr, Bin + "/trovamel");
  EXPECT_EQ(Fill.ExitCode, 0) << Fill.Err;
  EXPECT_EQ(Fill.Out, "Trovamel - 1 files, 0.0 MiB; 0 old files deleted\n");
  EXPECT_EQ(ReadFile(Target + "/a.mp3"), "song");
}

TEST_F(CommandLineTest, QuitSignalsDuringACopyLeaveOnlyWholeCopies) {
  // Large sparse sources: quick to make, and each copy writes every byte, so one is under way when
  // the signal comes.
  constexpr std::uintmax_t Size = 400u << 20;
  for (int I = 0; I < 4; ++I) {
    std::ofstream(Source + "/big" + std::to_string(I) + ".mp3");
    fs::resize_file(Source + "/big" + std::to_string(I) + ".mp3", Size);
  }
  WriteSettings("Size=10000\nExt0=mp3\n");
  // Columns: the signal, the exit code it must give.
  for (const auto& [Signal, Code] :
       {std::pair{SIGINT, 130}, std::pair{SIGHUP, 129}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(Signal);
    bool Sent = false;
    const std::string Stick = Target;
    const TOutcome Stopped =
        RunProgram({"--fill", "--settings", Settings}, [&, Signal = Signal](pid_t Child) {
          const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
          while (std::chrono::steady_clock::now() < Deadline && !Sent) {
            for (const auto& E : fs::directory_iterator(Stick))
              if (E.path().filename().string().rfind(".trovamel-", 0) == 0 && E.file_size() > 0) {
                Sent = ::kill(Child, Signal) == 0;
                break;
              }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        });
    ASSERT_TRUE(Sent) << "no copy was seen under way";
    EXPECT_FALSE(Stopped.TimedOut);
    EXPECT_EQ(Stopped.ExitCode, Code) << Stopped.Err;
    for (const auto& E : fs::directory_iterator(Target)) {
      EXPECT_NE(E.path().filename().string().rfind(".trovamel-", 0), 0u)
          << "a partial copy stayed: " << E.path();
      EXPECT_EQ(E.file_size(), Size) << E.path();
    }
  }
}

} // namespace

// The terminal's progress line: its cut and redraw, and the built program drawing it on a
// pseudo-terminal of a given width.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/ProgressLine.h"
#include "tests/support/FileContents.h"
#include "tests/support/Spawn.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

TEST(ProgressLineTest, CutsOnACharacterBoundary) {
  // Columns: text, columns, what is kept.
  const std::tuple<std::string, std::size_t, std::string> Cases[] = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"été", 2, "ét"},
      {"été", 1, "é"},
      {"a\xF0\x9F\x8E\xB5z", 2, "a\xF0\x9F\x8E\xB5"},
      {"a\xF0\x9F\x8E\xB5z", 1, "a"},
      {"", 4, ""},
      {"abc", 0, ""},
  };
  for (const auto& [Text, Columns, Kept] : Cases) {
    SCOPED_TRACE(Text + " at " + std::to_string(Columns));
    EXPECT_EQ(FitColumns(Text, Columns), Kept);
  }
  EXPECT_EQ(CountColumns("ét\xF0\x9F\x8E\xB5"), 3u);
}

TEST(ProgressLineTest, ARedrawCoversTheLineBefore) {
  // One column stays free: 10 columns show 9 characters.
  TProgressLineDrawer Escapes(true, 10);
  EXPECT_EQ(Escapes.Clear(), "");
  EXPECT_EQ(Escapes.Draw("0123456789abc"), "\r\x1b[K012345678");
  EXPECT_EQ(Escapes.Draw("ab"), "\r\x1b[Kab");
  EXPECT_EQ(Escapes.Clear(), "\r\x1b[K");

  TProgressLineDrawer Dumb(false, 10);
  EXPECT_EQ(Dumb.Draw("éééé"), "\réééé");
  EXPECT_EQ(Dumb.Draw("ab"), "\rab  ");
  EXPECT_EQ(Dumb.Draw("abcdef"), "\rabcdef");
  // Narrowed, the padding covers the new width, its last column too, and no more.
  Dumb.SetColumns(4);
  EXPECT_EQ(Dumb.Draw("x"), "\rx   ");
  EXPECT_EQ(Dumb.Clear(), "\r \r");
  EXPECT_EQ(Dumb.Clear(), "");

  for (const auto& [Term, Takes] :
       {std::pair{"xterm-256color", true}, {"linux", true}, {"dumb", false}, {"", false}})
    EXPECT_EQ(TermTakesEscapes(Term), Takes) << Term;
}

// A terminal as far as the line needs: characters in columns, wrapping at the edge, \r, \n and
// ESC[K; any other escape is counted.
struct TScreen {
  explicit TScreen(std::size_t Width) : Columns(Width) {}

  void Feed(const std::string& Bytes) {
    for (std::size_t I = 0; I < Bytes.size(); ++I) {
      const char C = Bytes[I];
      if (C == '\r') {
        Col = 0;
      } else if (C == '\n') {
        NewRow();
      } else if (C == '\x1b') {
        ++Escapes;
        if (Bytes.compare(I, 3, "\x1b[K") == 0) {
          Rows[Row].resize(std::min(Rows[Row].size(), Col));
          I += 2;
        }
      } else if ((static_cast<unsigned char>(C) & 0xC0) == 0x80) {
        // A continuation byte belongs to the character before it.
        if (Col == 0 || Rows[Row][Col - 1].empty())
          ++Broken;
        else
          Rows[Row][Col - 1] += C;
      } else {
        if (Col == Columns) {
          ++Wraps;
          NewRow();
        }
        if (Rows[Row].size() <= Col) Rows[Row].resize(Col + 1);
        Rows[Row][Col++] = std::string(1, C);
        Widest = std::max(Widest, Col);
      }
    }
  }
  // Narrower: each row is cut, as most terminals do.
  void Narrow(std::size_t Width) {
    Columns = Width;
    for (auto& R : Rows)
      R.resize(std::min(R.size(), Width));
    Col = std::min(Col, Width);
    Widest = 0;
  }
  std::string Text() const {
    std::string All;
    for (const auto& R : Rows) {
      std::string Line;
      for (const auto& Cell : R)
        Line += Cell.empty() ? " " : Cell;
      Line.erase(Line.find_last_not_of(' ') + 1);
      All += Line + "\n";
    }
    All.erase(All.find_last_not_of('\n') + 1);
    return All;
  }
  void NewRow() {
    Rows.emplace_back();
    ++Row;
    Col = 0;
  }

  std::size_t Columns;
  std::vector<std::vector<std::string>> Rows{1};
  std::size_t Row = 0, Col = 0, Widest = 0;
  int Wraps = 0, Escapes = 0, Broken = 0;
};

// The built program on the slave side of a pseudo-terminal of Columns, its stdout on a pipe.
class TOnTerminal {
public:
  TOnTerminal(const std::vector<std::string>& Args, std::optional<std::string> Term, unsigned short Columns) {
    FMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (FMaster < 0 || ::grantpt(FMaster) != 0 || ::unlockpt(FMaster) != 0) return;
    Resize(Columns);
    const std::string Slave = ::ptsname(FMaster);
    int Out[2];
    if (::pipe2(Out, O_CLOEXEC) != 0) return;
    FChild = SpawnProgram(TROVAMEL_BINARY, Args, [&] {
      // Its own session, with the terminal as its controlling one: a resize signals it.
      ::setsid();
      const int Tty = ::open(Slave.c_str(), O_RDWR);
      ::ioctl(Tty, TIOCSCTTY, 0);
      ::dup2(Tty, 2);
      ::dup2(Out[1], 1);
      const int Null = ::open("/dev/null", O_RDONLY);
      ::dup2(Null, 0);
      if (Term)
        ::setenv("TERM", Term->c_str(), 1);
      else
        ::unsetenv("TERM");
    });
    ::close(Out[1]);
    FOut = Out[0];
  }
  ~TOnTerminal() {
    if (FChild > 0 && !FExited) {
      ::kill(FChild, SIGKILL);
      Wait();
    }
    if (FMaster >= 0) ::close(FMaster);
    if (FOut >= 0) ::close(FOut);
  }

  void Resize(unsigned short Columns) {
    winsize Size{};
    Size.ws_row = 24;
    Size.ws_col = Columns;
    ::ioctl(FMaster, TIOCSWINSZ, &Size);
  }
  // Reads what the terminal shows for up to Ms milliseconds, or until the program closes it.
  std::string Read(int Ms) {
    std::string Got;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
    while (std::chrono::steady_clock::now() < Until) {
      pollfd P{FMaster, POLLIN, 0};
      if (::poll(&P, 1, 20) <= 0) continue;
      char Chunk[4096];
      const ssize_t N = ::read(FMaster, Chunk, sizeof Chunk);
      if (N <= 0) { // EIO: the last holder of the slave is gone
        FClosed = true;
        break;
      }
      Got.append(Chunk, static_cast<std::size_t>(N));
    }
    return Got;
  }
  void Signal(int Number) { ::kill(FChild, Number); }
  int Wait() {
    FExited = true;
    return WaitForExit(FChild);
  }
  std::string Stdout() {
    std::string Got;
    char Chunk[4096];
    ssize_t N;
    while ((N = ::read(FOut, Chunk, sizeof Chunk)) > 0)
      Got.append(Chunk, static_cast<std::size_t>(N));
    return Got;
  }
  bool Started() const { return FChild > 0; }
  bool Closed() const { return FClosed; }

private:
  int FMaster = -1, FOut = -1;
  pid_t FChild = -1;
  bool FExited = false, FClosed = false;
};

std::size_t Count(const std::string& Text, char C) {
  return static_cast<std::size_t>(std::count(Text.begin(), Text.end(), C));
}

class ProgressOnTerminalTest : public ::testing::Test {
protected:
  void SetUp() override {
    Source = Temp / "music";
    Target = Temp / "stick";
    fs::create_directories(Source);
    fs::create_directories(Target);
    // Sparse and large, so that a copy is under way for many redraws; a long name with accents, so
    // that every line is cut, some of them inside the name.
    for (int I = 0; I < 8; ++I) {
      const std::string Name = Source + "/" + std::to_string(I) +
                               " été à Montréal, l'orchestre joue très longtemps " +
                               std::string(static_cast<std::size_t>(I), 'e') + ".mp3";
      std::ofstream{Name};
      fs::resize_file(Name, 400u << 20);
    }
    Settings = Temp / "trovamel.ini";
    WriteFile(Settings, "[Drives]\nF=" + Target + "\n[Default]\nDirectory=" + Source +
                            "\nLetter=F\nSize=10000\nExt0=mp3\n");
  }

  // Reads until Draws more redraws came (each starts with "\r"), the program's end, or the deadline.
  static std::string ReadDraws(TOnTerminal& Run, std::size_t Draws) {
    std::string Got;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Count(Got, '\r') < Draws && !Run.Closed() && std::chrono::steady_clock::now() < Until)
      Got += Run.Read(20);
    return Got;
  }

  TTempDir Temp;
  std::string Source, Target, Settings;
};

TEST_F(ProgressOnTerminalTest, TheLineFitsTheTerminalAndLeavesNothingBehind) {
  struct Row {
    const char* Name;
    std::optional<std::string> Term;
    unsigned short Columns;
    unsigned short NarrowedTo; // 0: the size stays
    bool Escapes;
  };
  const Row Rows[] = {
      {"40 columns", "xterm", 40, 0, true},
      {"80 columns", "xterm-256color", 80, 0, true},
      {"80 narrowed to 40", "xterm", 80, 40, true},
      {"dumb", "dumb", 80, 0, false},
      {"TERM unset, narrowed", std::nullopt, 80, 40, false},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    fs::remove_all(Target);
    fs::create_directories(Target);
    TOnTerminal Run({"--fill", "--settings", Settings}, R.Term, R.Columns);
    ASSERT_TRUE(Run.Started());
    TScreen Screen(R.Columns);
    std::string All = ReadDraws(Run, 4);
    Screen.Feed(All);
    ASSERT_FALSE(Run.Closed()) << "the run ended before its line was drawn: " << All;
    EXPECT_EQ(Screen.Widest, R.Columns - 1u) << "the line was not cut at the terminal's width";
    if (R.NarrowedTo != 0) {
      Run.Resize(R.NarrowedTo);
      // What was on its way at the old width lands first; the terminal cuts it.
      const std::string InFlight = Run.Read(300);
      Screen.Feed(InFlight);
      All += InFlight;
      Screen.Narrow(R.NarrowedTo);
      const std::string After = ReadDraws(Run, 3);
      Screen.Feed(After);
      All += After;
      EXPECT_EQ(Screen.Widest, R.NarrowedTo - 1u) << "the line did not take the new width";
    }
    Run.Signal(SIGINT);
    const std::string End = Run.Read(30000);
    Screen.Feed(End);
    All += End;
    EXPECT_EQ(Run.Wait(), 128 + SIGINT);
    EXPECT_EQ(Run.Stdout(), "");

    EXPECT_EQ(Screen.Wraps, 0) << "a line wrapped";
    // The stop's line takes the progress line's place, nothing of it left.
    const std::string Line = Screen.Text();
    int Files = -1, Used = 0;
    double MiB = -1;
    std::sscanf(Line.c_str(), "Stopped: %d files, %lf MiB had landed.%n", &Files, &MiB, &Used);
    EXPECT_TRUE(Files >= 0 && Used == static_cast<int>(Line.size())) << "a stale line stayed: " << Line;
    EXPECT_EQ(Screen.Broken, 0) << "a character was cut";
    if (R.Escapes)
      EXPECT_NE(All.find("\x1b[K"), std::string::npos);
    else
      EXPECT_EQ(Screen.Escapes, 0) << "an escape on a dumb terminal";
  }
}

} // namespace

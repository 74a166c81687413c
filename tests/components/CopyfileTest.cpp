// Tests of TcopyFile on real files: block boundaries, errors, the question, copies onto itself, abort.
#include "components/Copyfile.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr std::size_t Block = 64000;

// Bytes that differ from block to block, so a block copied twice or out of place shows.
std::string Pattern(std::size_t Size, unsigned Seed = 1) {
  std::string Bytes(Size, '\0');
  std::uint32_t State = Seed * 2654435761u + 12345u;
  for (char& C : Bytes) {
    State = State * 1103515245u + 12345u;
    C = static_cast<char>(State >> 24);
  }
  return Bytes;
}

class CopyfileTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    SetDialogHandler([this](const TDialogRequest& Request) {
      Questions.push_back(Request);
      return Answer;
    });
  }
  void TearDown() override {
    SetDialogHandler(nullptr);
    MapDrive('Q', "");
  }

  // Windows form of a name in the test folder.
  std::string Win(const std::string& Name) const { return ToWindowsPath(Dir / Name); }

  std::int32_t Copy(const std::string& From, const std::string& To) {
    Copier.SetForigin(Win(From));
    Copier.SetFdestination(Win(To));
    Copier.PerformCopy();
    return Copier.CopyResult();
  }

  TTempDir Dir;
  TcopyFile Copier;
  std::vector<TDialogRequest> Questions;
  int Answer = IDNO;
};

TEST_F(CopyfileTest, DefaultsAfterConstruction) {
  EXPECT_EQ(Copier.CopyResult(), 0);
  EXPECT_FALSE(Copier.Warning());
  EXPECT_FALSE(Copier.Exclusive());
  EXPECT_FALSE(Copier.DestinationCreated());
  EXPECT_EQ(Copier.Forigin(), "");
  EXPECT_EQ(Copier.Fdestination(), "");
}

TEST_F(CopyfileTest, CopiesContentAcrossBlockBoundaries) {
  // Source size, size of a file already at the destination (-1 for none).
  const struct {
    std::size_t Size;
    long Existing;
  } Cases[] = {
      {0, -1},         {1, -1}, {Block - 1, -1}, {Block, -1}, {Block + 1, -1}, {5 * Block + 17, -1},
      {10, 3 * Block}, // a longer file already there is replaced, not overwritten in place
      {0, 100},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE("size " + std::to_string(Case.Size) + ", existing " + std::to_string(Case.Existing));
    const std::string Bytes = Pattern(Case.Size);
    WriteFile(Dir / "src", Bytes);
    std::filesystem::remove(Dir / "dst");
    if (Case.Existing >= 0) WriteFile(Dir / "dst", Pattern(static_cast<std::size_t>(Case.Existing), 7));

    EXPECT_EQ(Copy("src", "dst"), 0);
    EXPECT_TRUE(Copier.DestinationCreated());
    EXPECT_TRUE(ReadFile(Dir / "dst") == Bytes) << "content differs";
    EXPECT_EQ(std::filesystem::file_size(Dir / "dst"), Case.Size);
  }
  EXPECT_TRUE(Questions.empty());
}

TEST_F(CopyfileTest, FailuresLeaveTheDestinationAlone) {
  WriteFile(Dir / "src", Pattern(Block + 5));
  std::filesystem::create_directory(Dir / "folder");
  WriteFile(Dir / "kept", "old content");

  // Source, destination, expected result, expected content of the destination ("" = must not exist).
  const struct {
    const char* From;
    const char* To;
    std::int32_t Result;
    const char* Left;
  } Cases[] = {
      {"missing", "kept", 2, "old content"},
      {"missing", "new1", 2, ""},
      {"folder", "new2", 2, ""}, // a folder counts as no file
      {"src", "nofolder/new3", 3, ""},
      {"src", "folder", 5, ""}, // a folder in the way of the destination
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.From) + " -> " + Case.To);
    EXPECT_EQ(Copy(Case.From, Case.To), Case.Result);
    EXPECT_FALSE(Copier.DestinationCreated());
    if (*Case.Left != '\0') {
      EXPECT_EQ(ReadFile(Dir / Case.To), Case.Left);
    } else if (std::string(Case.To) != "folder") {
      EXPECT_FALSE(std::filesystem::exists(Dir / Case.To));
    }
  }
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "folder"));
  EXPECT_TRUE(std::filesystem::is_empty(Dir / "folder"));
}

TEST_F(CopyfileTest, CopyErrorTellsTheCallAndTheSideBehindCopyResult) {
  WriteFile(Dir / "src", Pattern(Block + 5));
  std::filesystem::create_directory(Dir / "folder");

  // Source, destination, then the error's number, errno, call and side.
  const struct {
    const char* From;
    const char* To;
    std::int32_t Number;
    const char* Errno;
    const char* Call;
    const char* Side;
  } Cases[] = {
      {"missing", "new", 2, "ENOENT", "open", "source"},
      {"folder", "new", 2, "", "", "source"},
      {"src", "nofolder/new", 3, "ENOENT", "open", "target"},
      {"src", "folder", 5, "EISDIR", "open", "target"},
      {"src", "src", 32, "", "", "target"},
      {"src", "copy", 0, "", "", ""},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.From) + " -> " + Case.To);
    EXPECT_EQ(Copy(Case.From, Case.To), Case.Number);
    const TSysError& Error = Copier.CopyError();
    EXPECT_EQ(Error.Number, Case.Number);
    EXPECT_EQ(Error.ErrnoName(), Case.Errno);
    EXPECT_STREQ(Error.CallName(), Case.Call);
    EXPECT_STREQ(Error.SideName(), Case.Side);
  }
}

TEST_F(CopyfileTest, ASourceWhoseSizeIsNotTheExpectedOneChangedAndIsNotCopied) {
  WriteFile(Dir / "src", Pattern(Block + 5));
  constexpr auto Size = static_cast<std::int64_t>(Block + 5);
  // -1 asks nothing; a size one byte either side, or none at all, is another version of the file.
  const struct {
    std::int64_t Expected;
    std::int32_t Result;
  } Cases[] = {{-1, 0}, {Size, 0}, {Size - 1, 100}, {Size + 1, 100}, {0, 100}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE("expected " + std::to_string(Case.Expected));
    std::filesystem::remove(Dir / "dst");
    Copier.SetExpectedSize(Case.Expected);
    EXPECT_EQ(Copy("src", "dst"), Case.Result);
    EXPECT_EQ(Copier.DestinationCreated(), Case.Result == 0);
    EXPECT_EQ(std::filesystem::exists(Dir / "dst"), Case.Result == 0) << "a changed source left a file";
    EXPECT_STREQ(Copier.CopyError().SideName(), Case.Result == 0 ? "" : "source");
  }
}

TEST_F(CopyfileTest, ReadOnlySourceCopies) {
  // Root opens anything for writing, so the copy runs as an unprivileged user for the mode to count.
  const std::string Bytes = Pattern(2 * Block + 3);
  WriteFile(Dir / "ro", Bytes);
  ::chmod((Dir / "ro").c_str(), 0444);
  ::chmod(Dir.Path().c_str(), 0777);
  TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        Copy("ro", "copy");
        Output = std::to_string(Copier.CopyResult());
        return ChildOk;
      },
      TChildUser::Nobody);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_FALSE(Outcome.TimedOut);
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  EXPECT_EQ(Outcome.Output, "0");
  EXPECT_TRUE(ReadFile(Dir / "copy") == Bytes) << "content differs";
  EXPECT_TRUE(ReadFile(Dir / "ro") == Bytes) << "source changed";
}

TEST_F(CopyfileTest, WarningAsksBeforeReplacing) {
  WriteFile(Dir / "src", Pattern(Block + 9));
  WriteFile(Dir / "dst", "old");
  Copier.SetWarning(true);

  // A failed copy first, so that "unchanged" is not merely the initial 0.
  EXPECT_EQ(Copy("missing", "dst"), 2);
  EXPECT_TRUE(Questions.empty()) << "a missing source asks nothing";

  Answer = IDNO;
  EXPECT_EQ(Copy("src", "dst"), 2);
  ASSERT_EQ(Questions.size(), 1u);
  EXPECT_EQ(Questions[0].Text, "Replace existing file " + Win("dst") + " ?");
  EXPECT_EQ(Questions[0].Caption, "Warning");
  EXPECT_EQ(Questions[0].Flags & MB_YESNO, MB_YESNO);
  EXPECT_FALSE(Copier.DestinationCreated());
  EXPECT_EQ(ReadFile(Dir / "dst"), "old");

  Answer = IDYES;
  EXPECT_EQ(Copy("src", "dst"), 0);
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_TRUE(ReadFile(Dir / "dst") == Pattern(Block + 9));

  // Nothing to replace: no question.
  EXPECT_EQ(Copy("src", "fresh"), 0);
  EXPECT_EQ(Questions.size(), 2u);
  EXPECT_TRUE(ReadFile(Dir / "fresh") == Pattern(Block + 9));
}

TEST_F(CopyfileTest, NeverCopiesAFileOntoItself) {
  const std::string Bytes = Pattern(3 * Block + 1);
  WriteFile(Dir / "song", Bytes);
  std::filesystem::create_symlink(Dir / "song", Dir / "symlink");
  std::filesystem::create_hard_link(Dir / "song", Dir / "hardlink");
  MapDrive('Q', Dir.Path());
  Copier.SetWarning(true);
  Answer = IDYES;

  const struct {
    const char* Name;
    std::string Destination;
  } Cases[] = {
      {"second drive letter", "Q:\\song"},
      {"symbolic link", Win("symlink")},
      {"hard link", Win("hardlink")},
  };
  // Exclusive creation finds the name taken first and only then tells the source from another file.
  for (const bool Exclusive : {false, true}) {
    Copier.SetExclusive(Exclusive);
    for (const auto& Case : Cases) {
      SCOPED_TRACE(std::string(Case.Name) + (Exclusive ? ", exclusive" : ""));
      Copier.SetForigin(Win("song"));
      Copier.SetFdestination(Case.Destination);
      Copier.PerformCopy();
      EXPECT_EQ(Copier.CopyResult(), 32);
      EXPECT_FALSE(Copier.DestinationCreated());
      EXPECT_TRUE(ReadFile(Dir / "song") == Bytes) << "source damaged";
    }
  }
  EXPECT_TRUE(Questions.empty());

  // Another spelling is another name to the target: a case-sensitive folder takes a second file.
  if (std::filesystem::exists(Dir / "SONG")) GTEST_SKIP() << "the temporary folder ignores case";
  EXPECT_EQ(Copy("song", "SONG"), 0);
  EXPECT_TRUE(ReadFile(Dir / "SONG") == Bytes);
  EXPECT_TRUE(ReadFile(Dir / "song") == Bytes) << "source damaged";
}

TEST_F(CopyfileTest, ExclusiveTakesOnlyAFreeName) {
  WriteFile(Dir / "src", Pattern(Block + 2));
  WriteFile(Dir / "taken", "someone else's");
  Copier.SetExclusive(true);
  Copier.SetWarning(true);
  Answer = IDYES;

  EXPECT_EQ(Copy("src", "taken"), 80);
  EXPECT_FALSE(Copier.DestinationCreated());
  EXPECT_EQ(ReadFile(Dir / "taken"), "someone else's");
  EXPECT_TRUE(Questions.empty());

  EXPECT_EQ(Copy("src", "free"), 0);
  EXPECT_TRUE(Copier.DestinationCreated());
  EXPECT_TRUE(ReadFile(Dir / "free") == Pattern(Block + 2));
}

TEST_F(CopyfileTest, BytesMadeInMemoryLandAsACopyDoes) {
  // No source is opened: Forigin names one that does not exist.
  Copier.SetForigin(Win("no-such-source"));
  Copier.SetExclusive(true);
  Copier.SetFlushBehind(true);
  for (const std::size_t Size : {std::size_t{0}, Block - 1, 3 * Block + 5}) {
    SCOPED_TRACE(Size);
    const std::string Bytes = Pattern(Size, 3);
    Copier.SetProducedBytes(std::make_shared<const std::vector<unsigned char>>(Bytes.begin(), Bytes.end()));
    const std::string Name = "made" + std::to_string(Size);
    Copier.SetFdestination(Win(Name));
    Copier.PerformCopy();
    ASSERT_EQ(Copier.CopyResult(), 0);
    EXPECT_EQ(Copier.SourceFacts().Size, static_cast<std::int64_t>(Size));
    TPendingFlush Pending = Copier.TakePendingFlush();
    EXPECT_TRUE(Pending.Pending());
    EXPECT_EQ(Pending.Complete(), WinError::Success);
    EXPECT_TRUE(ReadFile(Dir / Name) == Bytes) << "content differs";
  }
  // A taken name is left as it is, exclusive as a copy's creation is.
  WriteFile(Dir / "taken", "someone else's");
  Copier.SetFdestination(Win("taken"));
  Copier.PerformCopy();
  EXPECT_EQ(Copier.CopyResult(), 80);
  EXPECT_FALSE(Copier.DestinationCreated());
  EXPECT_EQ(ReadFile(Dir / "taken"), "someone else's");
  // Unset, the copier copies Forigin again.
  Copier.SetProducedBytes(nullptr);
  Copier.SetFdestination(Win("again"));
  Copier.PerformCopy();
  EXPECT_EQ(Copier.CopyResult(), 2);
}

TEST_F(CopyfileTest, FullDestinationGivesDiskFull) {
  // A 1 MiB tmpfs in a mount namespace of a child: 256 pages. A filler leaves 125 pages, exactly 8
  // blocks, so the 9th write finds the medium full from its first byte.
  const std::string Source = Dir / "big";
  WriteFile(Source, Pattern(20 * Block));
  const std::string Mount = Dir / "stick";
  std::filesystem::create_directory(Mount);
  TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", Mount.c_str(), "tmpfs", 0, "size=1M") != 0) {
          Output = "cannot mount a tmpfs here";
          return ChildSkip;
        }
        WriteFile(Mount + "/filler", std::string(131 * 4096, 'f'));
        if (std::filesystem::file_size(Mount + "/filler") != 131 * 4096) {
          Output = "filler did not fit";
          return 98;
        }
        Copier.SetForigin(ToWindowsPath(Source));
        Copier.SetFdestination(ToWindowsPath(Mount + "/copy"));
        Copier.PerformCopy();
        Output = std::to_string(Copier.CopyResult()) + " " + std::to_string(Copier.DestinationCreated()) +
                 " " + std::to_string(std::filesystem::file_size(Mount + "/copy"));
        const TSysError& Error = Copier.CopyError();
        Output += "|" + Error.ErrnoName() + " " + Error.CallName() + " " + Error.SideName();
        return ChildOk;
      },
      TChildUser::Caller);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_FALSE(Outcome.TimedOut);
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  // Result, DestinationCreated, bytes of the partial copy; then what gave the result.
  const std::size_t Bar = Outcome.Output.find('|');
  EXPECT_EQ(Outcome.Output.substr(0, Bar), "112 1 " + std::to_string(8 * Block));
  EXPECT_EQ(Outcome.Output.substr(Bar + 1), "ENOSPC write target");
}

TEST_F(CopyfileTest, AbortFromAnotherThreadStopsAtTheNextBlock) {
  // An Abort before the copy belongs to no copy: it must not stop the next one.
  WriteFile(Dir / "small", Pattern(Block + 1));
  Copier.Abort();
  EXPECT_EQ(Copy("small", "small.copy"), 0);

  // A large copy runs on a worker while this thread watches the destination grow and aborts once
  // two blocks are there. Should the whole copy slip through before the abort lands (a very busy
  // machine), that attempt proves nothing and the next one tries again.
  const std::size_t Size = 500 * Block;
  const std::string Bytes = Pattern(Size);
  WriteFile(Dir / "src", Bytes);
  Copier.SetForigin(Win("src"));
  Copier.SetFdestination(Win("dst"));
  bool Landed = false;
  for (int Attempt = 0; Attempt < 5 && !Landed; ++Attempt) {
    std::filesystem::remove(Dir / "dst");
    std::atomic<bool> Done{false};
    std::thread Worker([&] {
      Copier.PerformCopy();
      Done = true;
    });
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool TimedOut = false;
    for (;;) {
      struct stat Info {};
      if (::stat((Dir / "dst").c_str(), &Info) == 0 && Info.st_size >= static_cast<off_t>(2 * Block)) break;
      if (Done) break;
      if (std::chrono::steady_clock::now() > Deadline) {
        TimedOut = true;
        break;
      }
      std::this_thread::yield();
    }
    Copier.Abort();
    Worker.join();
    ASSERT_FALSE(TimedOut);
    const auto Copied = std::filesystem::file_size(Dir / "dst");
    if (Copier.CopyResult() == 0 && Copied == Size) continue;
    Landed = true;
    EXPECT_EQ(Copier.CopyResult(), 1223);
    EXPECT_TRUE(Copier.DestinationCreated());
    EXPECT_LT(Copied, Size);
    EXPECT_EQ(Copied % Block, 0u) << "stops between blocks";
    EXPECT_TRUE(ReadFile(Dir / "dst") == Bytes.substr(0, Copied)) << "partial content differs";
  }
  EXPECT_TRUE(Landed) << "every copy finished before its abort";
}

// A write-back starter that changes the source once, at the 16th block: the copier asks it in the
// middle of every large copy, so the change lands while the copy is under way.
class TChangeSourceMidway : public TWriteBackStarter {
public:
  explicit TChangeSourceMidway(std::function<void()> Change) : FChange(std::move(Change)) {}
  void Start(const TFile&) override {
    if (FChange) std::exchange(FChange, nullptr)();
  }

private:
  std::function<void()> FChange;
};

TEST_F(CopyfileTest, ASourceThatChangesDuringItsCopyGives100) {
  const std::string Source = Dir / "src";
  // Columns: what happens to the source midway.
  const std::pair<const char*, std::function<void()>> Cases[] = {
      {"shrinks", [&] { std::filesystem::resize_file(Source, 3 * Block); }},
      {"grows", [&] { std::ofstream(Source, std::ios::app) << "more"; }},
      {"is rewritten in place",
       [&] {
         std::fstream F(Source, std::ios::in | std::ios::out | std::ios::binary);
         F.seekp(static_cast<std::streamoff>(30 * Block));
         F << "new bytes";
       }},
  };
  for (const auto& [What, Change] : Cases) {
    SCOPED_TRACE(What);
    WriteFile(Source, Pattern(40 * Block));
    // Times must move on for an in-place rewrite to show, as they do between two clock ticks.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    TChangeSourceMidway Midway(Change);
    Copier.SetWriteBackStarter(&Midway);
    EXPECT_EQ(Copy("src", std::string("dst-") + What), 100);
    Copier.SetWriteBackStarter(nullptr);
    EXPECT_TRUE(Copier.DestinationCreated());
  }
  // An unchanged source copies whole.
  WriteFile(Source, Pattern(40 * Block));
  EXPECT_EQ(Copy("src", "dst-unchanged"), 0);
}

TEST_F(CopyfileTest, AnUnreadableSourceGives5AndCreatesNothing) {
  // Root reads anything, so the copy runs as an unprivileged user for the mode to count.
  WriteFile(Dir / "secret", "x");
  ::chmod((Dir / "secret").c_str(), 0200);
  ::chmod(Dir.Path().c_str(), 0777);
  TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        Output = std::to_string(Copy("secret", "copy")) + " " + std::to_string(Copier.DestinationCreated());
        return ChildOk;
      },
      TChildUser::Nobody);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_FALSE(Outcome.TimedOut);
  EXPECT_EQ(Outcome.Output, "5 0");
  EXPECT_FALSE(std::filesystem::exists(Dir / "copy"));
}

} // namespace

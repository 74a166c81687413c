// Tests of the flush behind: the copier's hand-over of an open copy, and the order and outcome of
// the background flushes, on real files and a real thread.
#include "components/FlushBehind.h"

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Platform.h"
#include "tests/support/FileContents.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace {

std::string Bytes(std::size_t Size, char Seed) {
  std::string S(Size, '\0');
  for (std::size_t I = 0; I < Size; ++I)
    S[I] = static_cast<char>(Seed + I * 7 % 251);
  return S;
}

// Open handles of this process.
std::size_t OpenHandles() {
  std::size_t Count = 0;
  for ([[maybe_unused]] const auto& Entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++Count;
  return Count;
}

// Keeps a handle of each start the copier asks for, as a starter that runs them later must.
struct TKeepingStarter : TWriteBackStarter {
  std::vector<TFile> Kept;
  void Start(const TFile& Destination) override { Kept.push_back(Destination.Duplicate()); }
};

class FlushBehindTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(Dir.Path().empty()); }
  std::string Win(const std::string& Name) const { return ToWindowsPath(Dir / Name); }
  // Writes Content as "src<Name>" and copies it to Name; the copier's result.
  std::int32_t CopyFresh(const std::string& Name, const std::string& Content) {
    WriteFile(Dir / ("src" + Name), Content);
    Copier.SetForigin(Win("src" + Name));
    Copier.SetFdestination(Win(Name));
    Copier.PerformCopy();
    return Copier.CopyResult();
  }

  TTempDir Dir;
  TcopyFile Copier;
};

TEST_F(FlushBehindTest, TheCopierHandsOverOnlyAWholeCopy) {
  const std::string Content = Bytes(3 * 64000 + 11, 'a');
  WriteFile(Dir / "src", Content);
  WriteFile(Dir / "taken", "mine");
  // Flush behind on, source, destination, expected result, a flush left to take.
  const struct {
    bool Behind;
    const char* From;
    const char* To;
    std::int32_t Result;
    bool Pending;
  } Cases[] = {
      {true, "src", "behind", 0, true},
      {false, "src", "inline", 0, false}, // the default flushes before it returns
      {true, "missing", "none1", 2, false},
      {true, "src", "taken", 80, false},
      {true, "src", "nofolder/x", 3, false},
  };
  Copier.SetExclusive(true);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(Case.From) + " -> " + Case.To + (Case.Behind ? ", behind" : ""));
    Copier.SetFlushBehind(Case.Behind);
    Copier.SetForigin(Win(Case.From));
    Copier.SetFdestination(Win(Case.To));
    Copier.PerformCopy();
    EXPECT_EQ(Copier.CopyResult(), Case.Result);
    TPendingFlush Flush = Copier.TakePendingFlush();
    EXPECT_EQ(Flush.Pending(), Case.Pending);
    EXPECT_FALSE(Copier.TakePendingFlush().Pending()) << "taken twice";
    if (Case.Pending) {
      // The identity kept from the creation is the file's, through a move too.
      TPendingFlush Moved;
      Moved = std::move(Flush);
      Flush = std::move(Moved);
      TFileIdentity Kept, OnDisk;
      ASSERT_EQ(Flush.Identity(Kept), 0);
      ASSERT_EQ(GetFileIdentity(Win(Case.To), OnDisk), 0);
      EXPECT_EQ(Kept, OnDisk);
      EXPECT_NE(Kept, TFileIdentity());
    }
    EXPECT_EQ(Flush.Complete(), 0);
    EXPECT_FALSE(Flush.Pending());
    if (Case.Result == 0) {
      EXPECT_TRUE(ReadFile(Dir / Case.To) == Content) << "content differs";
    }
  }
  EXPECT_EQ(ReadFile(Dir / "taken"), "mine");
}

TEST_F(FlushBehindTest, EachCopyIsSettledAtTheNextHandOverInOrder) {
  Copier.SetExclusive(true);
  Copier.SetFlushBehind(true);
  // Every flush on the thread, and every flush counted quick (run in the hand-over): the same order.
  for (const bool OnTheThread : {true, false}) {
    SCOPED_TRACE(OnTheThread ? "on the thread" : "in the hand-over");
    std::filesystem::remove_all(Dir.Path());
    std::filesystem::create_directory(Dir.Path());
    std::vector<std::string> Events;
    const std::thread::id Owner = std::this_thread::get_id();
    const std::size_t Before = OpenHandles();
    {
      TFlushBehind Flusher;
      Flusher.SetQuickFlush(OnTheThread ? std::chrono::hours(0) : std::chrono::hours(1));
      Flusher.SetMaxInFlight(1); // so each hand-over settles the copy before it
      EXPECT_FALSE(Flusher.InFlight());
      Flusher.Settle(); // nothing in flight: nothing happens
      for (int I = 0; I < 3; ++I) {
        const std::string Name = "f" + std::to_string(I);
        ASSERT_EQ(CopyFresh(Name, Bytes(70000 + I, static_cast<char>('a' + I))), 0);
        Events.push_back("copied " + Name);
        Flusher.HandOver(Copier.TakePendingFlush(), [&, Name](TOSError Result) {
          EXPECT_EQ(std::this_thread::get_id(), Owner) << "settled off the owner's thread";
          Events.push_back("settled " + Name + " " + std::to_string(Result));
        });
        EXPECT_TRUE(Flusher.InFlight());
        // A quick flush is done before the next copy starts: its file is closed.
        if (!OnTheThread) {
          EXPECT_EQ(OpenHandles(), Before);
        }
      }
      Flusher.Settle();
      EXPECT_FALSE(Flusher.InFlight());
      Flusher.Settle();
      // Nothing pending settles too, with 0.
      Flusher.HandOver(TPendingFlush(),
                       [&](TOSError Result) { Events.push_back("empty " + std::to_string(Result)); });
      Flusher.Settle();
    }
    EXPECT_EQ(Events, (std::vector<std::string>{"copied f0", "copied f1", "settled f0 0", "copied f2",
                                                "settled f1 0", "settled f2 0", "empty 0"}));
    for (int I = 0; I < 3; ++I)
      EXPECT_TRUE(ReadFile(Dir / ("f" + std::to_string(I))) == Bytes(70000 + I, static_cast<char>('a' + I)));
    EXPECT_EQ(OpenHandles(), Before);
  }
}

TEST_F(FlushBehindTest, SeveralCopiesFlushBehindTheCopyingAndSettleInOrder) {
  Copier.SetExclusive(true);
  Copier.SetFlushBehind(true);
  // One by one, and in groups, each with one flush of the file system.
  for (const bool Grouped : {false, true}) {
    SCOPED_TRACE(Grouped ? "grouped" : "one by one");
    const std::string Prefix = Grouped ? "g" : "m";
    const std::size_t Before = OpenHandles();
    std::vector<int> Settled;
    {
      TFlushBehind Flusher;
      Flusher.SetQuickFlush(std::chrono::hours(0)); // on the thread
      Flusher.SetMaxInFlight(3);
      Flusher.SetGrouped(Grouped);
      for (int I = 0; I < 10; ++I) {
        ASSERT_EQ(CopyFresh(Prefix + std::to_string(I), Bytes(70000 + I, static_cast<char>('A' + I))), 0);
        Flusher.HandOver(Copier.TakePendingFlush(), [&, I](TOSError Result) {
          EXPECT_EQ(Result, 0);
          Settled.push_back(I);
        });
        EXPECT_LE(static_cast<int>(I + 1 - Settled.size()), 3) << "more in flight than allowed";
        EXPECT_TRUE(Flusher.InFlight());
      }
      Flusher.Settle();
      EXPECT_FALSE(Flusher.InFlight());
    }
    EXPECT_EQ(Settled, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (int I = 0; I < 10; ++I)
      EXPECT_TRUE(ReadFile(Dir / (Prefix + std::to_string(I))) ==
                  Bytes(70000 + I, static_cast<char>('A' + I)));
    EXPECT_EQ(OpenHandles(), Before);
  }
}

TEST_F(FlushBehindTest, WriteBackStartsGoToTheStarterAndTheirHandlesOutliveTheCopy) {
  // 40 blocks: a start after blocks 16 and 32, none at the end (the flush does that).
  const std::string Content = Bytes(40 * 64000 - 5, 'w');
  WriteFile(Dir / "src", Content);
  TKeepingStarter Starter;
  Copier.SetWriteBackStarter(&Starter);
  Copier.SetForigin(Win("src"));
  Copier.SetFdestination(Win("dst"));
  Copier.PerformCopy(); // flush behind off: the destination is closed before it returns
  Copier.SetWriteBackStarter(nullptr);
  ASSERT_EQ(Copier.CopyResult(), 0);
  ASSERT_EQ(Starter.Kept.size(), 2u);
  TFileIdentity Copied;
  ASSERT_EQ(GetFileIdentity(Win("dst"), Copied), 0);
  for (const TFile& Handle : Starter.Kept) {
    TFileIdentity Id;
    ASSERT_EQ(Handle.Identity(Id), 0) << "the kept handle went with the copy's";
    EXPECT_TRUE(Id == Copied);
    Handle.StartWriteBack();
  }
  EXPECT_TRUE(ReadFile(Dir / "dst") == Content);
}

TEST_F(FlushBehindTest, TheFlusherStartsWriteBackOnItsThreadOnlyOnceFlushesAreSlow) {
  Copier.SetExclusive(true);
  Copier.SetFlushBehind(true);
  const std::string Content = Bytes(40 * 64000 + 3, 'k');
  WriteFile(Dir / "src", Content);
  for (const bool Slow : {false, true}) {
    SCOPED_TRACE(Slow ? "slow flushes" : "quick flushes");
    const std::size_t HandlesBefore = OpenHandles();
    const std::size_t ThreadsBefore = ThreadCount();
    int Settled = 0;
    {
      TFlushBehind Flusher;
      Flusher.SetQuickFlush(Slow ? std::chrono::hours(0) : std::chrono::hours(1));
      Copier.SetWriteBackStarter(&Flusher);
      for (int I = 0; I < 3; ++I) {
        const std::string Name = std::string(Slow ? "s" : "q") + std::to_string(I);
        Copier.SetForigin(Win("src"));
        Copier.SetFdestination(Win(Name));
        Copier.PerformCopy();
        ASSERT_EQ(Copier.CopyResult(), 0);
        Flusher.HandOver(Copier.TakePendingFlush(), [&](TOSError Result) {
          EXPECT_EQ(Result, 0);
          ++Settled;
        });
        // Quick flushes never wake a thread, for the starts either.
        EXPECT_EQ(ThreadCount() > ThreadsBefore, Slow);
      }
      // A copy stopped half-way, just after its first start: the copier closes its destination
      // while that start may still wait on the thread, with a handle of its own.
      struct TStopAfterStart : TWriteBackStarter {
        TWriteBackStarter& Next;
        TcopyFile& Copier;
        TStopAfterStart(TWriteBackStarter& N, TcopyFile& C) : Next(N), Copier(C) {}
        void Start(const TFile& Destination) override {
          Next.Start(Destination);
          Copier.Abort();
        }
      } Stopping(Flusher, Copier);
      Copier.SetWriteBackStarter(&Stopping);
      Copier.SetFdestination(Win(std::string(Slow ? "s" : "q") + "stopped"));
      Copier.PerformCopy();
      EXPECT_EQ(Copier.CopyResult(), 1223);
      Flusher.Settle();
      Copier.SetWriteBackStarter(nullptr);
    }
    EXPECT_EQ(Settled, 3);
    EXPECT_EQ(OpenHandles(), HandlesBefore) << "a handle was left open";
    for (const char* Name : {"0", "1", "2"})
      EXPECT_TRUE(ReadFile(Dir / ((Slow ? "s" : "q") + std::string(Name))) == Content);
  }
}

TEST_F(FlushBehindTest, AFailedFlushReachesItsHandler) {
  // A real file that takes writes but no flush: the kernel's files of a process refuse fsync.
  TSysError Error;
  TFile Unflushable = TFile::Create(ToWindowsPath("/proc/self/comm"), false, Error);
  if (!Unflushable.IsOpen()) GTEST_SKIP() << "cannot open /proc/self/comm for writing: " << Error.Number;
  TOSError Settled = 0;
  bool Ran = false;
  {
    TFlushBehind Flusher;
    Flusher.SetQuickFlush(std::chrono::hours(0));
    Flusher.HandOver(TPendingFlush(std::move(Unflushable)), [&](TOSError Result) {
      Settled = Result;
      Ran = true;
    });
    Flusher.Settle();
  }
  EXPECT_TRUE(Ran);
  EXPECT_EQ(Settled, WinError::InvalidParameter);

  // A handler that takes the whole error learns the call that failed and its errno as well.
  TFile Again = TFile::Create(ToWindowsPath("/proc/self/comm"), false, Error);
  ASSERT_TRUE(Again.IsOpen());
  TSysError Whole;
  {
    TFlushBehind Flusher;
    Flusher.SetQuickFlush(std::chrono::hours(0));
    Flusher.HandOver(TPendingFlush(std::move(Again)), [&](const TSysError& Result) { Whole = Result; });
    Flusher.Settle();
  }
  EXPECT_EQ(Whole.Number, WinError::InvalidParameter);
  EXPECT_EQ(Whole.ErrnoName(), "EINVAL");
  EXPECT_STREQ(Whole.CallName(), "fsync");
}

TEST_F(FlushBehindTest, GoingAwayCompletesTheFlushInFlightWithoutSettlingIt) {
  WriteFile(Dir / "src", Bytes(200000, 'z'));
  Copier.SetExclusive(true);
  Copier.SetFlushBehind(true);
  const std::size_t Before = OpenHandles();
  bool Settled = false;
  {
    TFlushBehind Flusher;
    Flusher.SetQuickFlush(std::chrono::hours(0)); // on the thread
    Copier.SetForigin(Win("src"));
    Copier.SetFdestination(Win("dst"));
    Copier.PerformCopy();
    ASSERT_EQ(Copier.CopyResult(), 0);
    Flusher.HandOver(Copier.TakePendingFlush(), [&](TOSError) { Settled = true; });
  }
  EXPECT_FALSE(Settled) << "a handler ran after its owner stopped settling";
  EXPECT_EQ(OpenHandles(), Before) << "the destination was left open";
  EXPECT_TRUE(ReadFile(Dir / "dst") == Bytes(200000, 'z'));

  // A copy never taken is completed by the next one, and by the copier's end.
  Copier.SetFdestination(Win("dst2"));
  Copier.PerformCopy();
  ASSERT_EQ(Copier.CopyResult(), 0);
  EXPECT_EQ(OpenHandles(), Before + 1);
  Copier.SetFdestination(Win("dst3"));
  Copier.PerformCopy();
  EXPECT_EQ(OpenHandles(), Before + 1);
  Copier.SetFlushBehind(false);
  Copier.SetFdestination(Win("dst4"));
  Copier.PerformCopy();
  EXPECT_EQ(OpenHandles(), Before);
}

} // namespace

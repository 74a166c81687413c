// The folder walk with helper threads reading ahead gives exactly the events of a walk without them.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "components/FindFileWalk.h"
#include "platform/Listing.h"
#include "tests/support/Child.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"

namespace {

// Records every event with the values a handler sees; stops or skips as the case asks.
class TLog final : public TWalkEvents {
public:
  std::vector<std::string> Events;
  std::size_t StopAfter = SIZE_MAX;  // Stopped() once this many entries were found
  std::size_t ThrowAfter = SIZE_MAX; // Found raises on this entry
  std::string SkipContaining;        // NewFolder skips folders whose path holds this
  std::size_t MostThreads = 0;       // the process's threads at the busiest NewFolder

  bool NewFolder(const std::string& Folder) override {
    Events.push_back("N " + Folder);
    MostThreads = std::max(MostThreads, ThreadCount());
    return SkipContaining.empty() || Folder.find(SkipContaining) == std::string::npos;
  }
  void Found(const std::string& Folder, TSearchRec& Entry) override {
    if (++FFound == ThrowAfter) throw std::runtime_error("handler");
    Events.push_back("F " + Folder + "|" + Entry.Name + "|" + std::to_string(Entry.Size) + "|" +
                     std::to_string(Entry.Attr) + "|" + std::to_string(Entry.LastWriteTime));
  }
  bool Stopped() const override { return FFound >= StopAfter; }

private:
  std::size_t FFound = 0;
};

struct TCase {
  const char* Name;
  const char* Mask;
  bool Subfolders;
  std::size_t StopAfter;
  std::size_t ThrowAfter;
  const char* SkipContaining;
};

// Artists, albums and discs, as a collection is laid out, plus what makes a walk go wrong: a link
// back to an ancestor, a link to a sibling, a broken link, dot names and a chain deeper than the
// walk keeps open.
void BuildCollection(TTree& T) {
  for (int A = 0; A < 12; ++A)
    for (int B = 0; B < 6; ++B)
      for (int D = 0; D < 2; ++D) {
        const std::string Folder =
            "art" + std::to_string(A) + "/alb" + std::to_string(B) + "/cd" + std::to_string(D) + "/";
        for (int F = 0; F < 4; ++F)
          T.Write(Folder + "t" + std::to_string(F) + (F % 2 ? ".mp3" : ".OGG"), std::string(A + F, 'x'));
        T.Write(Folder + ".hidden.mp3", "");
      }
  T.Link("art3/alb2/up", "art3");
  T.Link("art5/sibling", "art6/alb1");
  ::symlink("/nonexistent/trovamel", T.Host("art7/broken").c_str());
  std::string Deep = "deep";
  for (int I = 0; I < 24; ++I) {
    Deep += "/d" + std::to_string(I);
    T.Write(Deep + "/song.mp3", std::to_string(I));
  }
}

// ChangeNothing: the walk takes the handlers' word that they change no folder (none of these does).
std::vector<std::string> WalkWith(const TReadAhead& ReadAhead, const TCase& Case, bool& Threw,
                                  std::size_t* MostThreads = nullptr, bool ChangeNothing = false) {
  TSearchCriteria Criteria;
  Criteria.Subfolders = Case.Subfolders;
  Criteria.HandlersChangeNothing = ChangeNothing;
  Criteria.Attributes = TFileAttributes{ffArchive, ffReadonly, ffHidden, ffSystem, ffDirectory};
  TLog Log;
  Log.StopAfter = Case.StopAfter;
  Log.ThrowAfter = Case.ThrowAfter;
  Log.SkipContaining = Case.SkipContaining;
  TFolderWalker Walker(Criteria, Log, nullptr, ReadAhead);
  Threw = false;
  try {
    Walker.Walk(Win(""), Case.Mask);
  } catch (const std::runtime_error&) {
    Threw = true;
  }
  // The same walker walks again after a stop or an error, as it does for the next target.
  Log.StopAfter = Log.ThrowAfter = SIZE_MAX;
  Log.Events.push_back("again");
  Walker.Walk(Win("art1\\"), "*.mp3");
  if (MostThreads != nullptr) *MostThreads = Log.MostThreads;
  return Log.Events;
}

} // namespace

TEST(FindFileReadAheadTest, HelpersGiveTheEventsOfAWalkWithoutThem) {
  TTree T;
  BuildCollection(T);
  // Name, mask, subfolders, stop after, raise at, skip folders holding.
  const TCase Cases[] = {
      {"whole tree", "*.mp3", true, SIZE_MAX, SIZE_MAX, ""},
      {"every entry", "*.*", true, SIZE_MAX, SIZE_MAX, ""},
      {"stopped early", "*.ogg", true, 30, SIZE_MAX, ""},
      {"stopped late", "*.mp3", true, 150, SIZE_MAX, ""},
      {"handler raises", "*.mp3", true, SIZE_MAX, 77, ""},
      {"folders skipped", "*.mp3", true, SIZE_MAX, SIZE_MAX, "alb3"},
      {"no subfolders", "*.*", false, SIZE_MAX, SIZE_MAX, ""},
  };
  TReadAhead None;
  // Helpers from the first folder on, with little room and with plenty.
  TReadAhead Tight{3, 0, 1};
  TReadAhead Wide{6, 0, 64};
  // Two helpers that grow to eight as soon as one read ahead counts as slow, as on a cold disk.
  TReadAhead Growing{2, 0, 2, 8, 64, 0, 1};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    bool ThrewAlone = false, ThrewTight = false, ThrewWide = false, ThrewGrowing = false;
    bool ThrewTrusting = false, ThrewTrustingAlone = false;
    std::size_t ThreadsAlone = 0, ThreadsGrowing = 0;
    const std::vector<std::string> Alone = WalkWith(None, Case, ThrewAlone, &ThreadsAlone);
    ASSERT_GT(Alone.size(), 10u);
    EXPECT_EQ(WalkWith(Tight, Case, ThrewTight), Alone);
    EXPECT_EQ(WalkWith(Wide, Case, ThrewWide), Alone);
    EXPECT_EQ(WalkWith(Growing, Case, ThrewGrowing, &ThreadsGrowing), Alone);
    // Taking the handlers' word, with helpers or without, changes nothing of what is reported.
    EXPECT_EQ(WalkWith(Tight, Case, ThrewTrusting, nullptr, true), Alone);
    EXPECT_EQ(WalkWith(None, Case, ThrewTrustingAlone, nullptr, true), Alone);
    EXPECT_EQ(ThrewTight, ThrewAlone);
    EXPECT_EQ(ThrewWide, ThrewAlone);
    EXPECT_EQ(ThrewGrowing, ThrewAlone);
    EXPECT_EQ(ThrewTrusting, ThrewAlone);
    EXPECT_EQ(ThrewTrustingAlone, ThrewAlone);
    if (Case.Subfolders && Case.StopAfter == SIZE_MAX && Case.ThrowAfter == SIZE_MAX) {
      // Growth waits on a read that counts as slow, which a busy machine may not give in one walk.
      for (int Try = 0; Try < 20 && ThreadsGrowing <= ThreadsAlone + 2; ++Try) {
        EXPECT_EQ(WalkWith(Growing, Case, ThrewGrowing, &ThreadsGrowing), Alone);
      }
      EXPECT_GT(ThreadsGrowing, ThreadsAlone + 2) << "the helpers never grew";
    }
  }
}

TEST(FindFileReadAheadTest, AWalkThatReadsAheadItselfGivesTheEventsOfAWalkWithoutHelpers) {
  TTree T;
  BuildCollection(T);
  TSearchCriteria Criteria;
  Criteria.Attributes = TFileAttributes{ffArchive, ffReadonly, ffHidden, ffSystem, ffDirectory};
  TLog Alone;
  TFolderWalker(Criteria, Alone, nullptr, TReadAhead{}).Walk(Win(""), "*.mp3");
  ASSERT_GT(Alone.Events.size(), 10u);
  // On two processors one helper keeps about the walk's pace, and the walk often comes to the folder
  // it is reading: it reads ahead itself meanwhile. The helper inherits the two processors.
  cpu_set_t Before, Two;
  ASSERT_EQ(sched_getaffinity(0, sizeof Before, &Before), 0);
  if (CPU_COUNT(&Before) < 2) GTEST_SKIP() << "needs two processors";
  CPU_ZERO(&Two);
  for (int Cpu = 0; Cpu < CPU_SETSIZE && CPU_COUNT(&Two) < 2; ++Cpu)
    if (CPU_ISSET(Cpu, &Before)) CPU_SET(Cpu, &Two);
  ASSERT_EQ(sched_setaffinity(0, sizeof Two, &Two), 0);
  struct TRestore {
    const cpu_set_t& Set;
    ~TRestore() { sched_setaffinity(0, sizeof Set, &Set); }
  } Restore{Before};
  std::size_t ReadItself = 0;
  {
    const std::shared_ptr<TWalkHelpers> Helpers = MakeWalkHelpers(nullptr, TReadAhead{1, 0, 16});
    // Meeting a helper at its folder is a matter of timing: a busy machine gives it seldom.
    for (int Round = 0; Round < 400 && ReadItself < 3; ++Round) {
      TLog Log;
      TFolderWalker Walker(Criteria, Log, Helpers);
      Walker.Walk(Win(""), "*.mp3");
      ASSERT_EQ(Log.Events, Alone.Events) << "round " << Round;
      ReadItself += Walker.FoldersReadAheadItself();
    }
  }
  EXPECT_GE(ReadItself, 1u) << "the walk never came to a folder a helper was reading";
}

TEST(FindFileReadAheadTest, UnreadableFoldersReadAheadAreReportedAsWithout) {
  TTree T;
  BuildCollection(T);
  // A folder nobody may enter, one that may be entered but not listed, one listed but not entered.
  ::chmod(T.Host().c_str(), 0755);
  ::chmod(T.Host("art2/alb1").c_str(), 0);
  ::chmod(T.Host("art4").c_str(), S_IXUSR | S_IXGRP | S_IXOTH);
  ::chmod(T.Host("art9/alb0/cd1").c_str(), S_IRUSR | S_IRGRP | S_IROTH);
  // As nobody, so that the modes hold; the child compares and answers through its exit code.
  const TChildOutcome Outcome = RunInChild(
      [](std::string&) {
        const TCase Case{"unreadable", "*.*", true, SIZE_MAX, SIZE_MAX, ""};
        bool Threw = false;
        const std::vector<std::string> Alone = WalkWith(TReadAhead{}, Case, Threw);
        if (WalkWith(TReadAhead{4, 0, 8}, Case, Threw) != Alone) return 1;
        if (WalkWith(TReadAhead{4, 0, 8}, Case, Threw, nullptr, true) != Alone) return 3;
        return Alone.size() > 20 ? ChildOk : 2;
      },
      TChildUser::Nobody);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  EXPECT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
}

TEST(FindFileReadAheadTest, OneSetOfHelpersServesWalkersInTurnWithoutMoreThreads) {
  TTree T;
  BuildCollection(T);
  TFolderListings Listings(0);
  const std::shared_ptr<TWalkHelpers> Helpers = MakeWalkHelpers(
      std::shared_ptr<TFolderListings>(std::shared_ptr<void>(), &Listings), TReadAhead{3, 0, 4});
  TSearchCriteria Criteria;
  // ThreadSanitizer starts a thread of its own with the first one. A joined thread may still be
  // listed for a moment after the join: counted from when it is gone.
  long Joined = 0;
  std::thread([&Joined] { Joined = static_cast<long>(gettid()); }).join();
  for (int Tries = 0; Tries < 2000; ++Tries) {
    const std::vector<long> Now = ThreadIds();
    if (std::find(Now.begin(), Now.end(), Joined) == Now.end()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::vector<long> Before = ThreadIds();
  // Between walks nothing of the tree stays open: a stick walked could not be unmounted.
  const auto OpenFiles = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const auto FilesBefore = OpenFiles();
  std::vector<long> AfterFirst;
  // As a fill searches one extension after another: a new walker each time, the same helpers, which
  // wait between the walks.
  for (const char* Mask : {"*.mp3", "*.ogg", "*.*", "*.mp3"}) {
    SCOPED_TRACE(Mask);
    TLog Alone, Shared;
    TFolderWalker(Criteria, Alone, nullptr, TReadAhead{}).Walk(Win(""), Mask);
    TFolderWalker(Criteria, Shared, Helpers).Walk(Win(""), Mask);
    ASSERT_GT(Alone.Events.size(), 10u);
    EXPECT_EQ(Shared.Events, Alone.Events);
    std::vector<long> Now = ThreadIds();
    std::sort(Now.begin(), Now.end());
    if (AfterFirst.empty()) AfterFirst = Now;
    EXPECT_EQ(Now, AfterFirst) << "the helpers were not the same threads";
    EXPECT_EQ(OpenFiles(), FilesBefore) << "folders stayed open after the walk";
  }
  EXPECT_EQ(AfterFirst.size(), Before.size() + 3);
}

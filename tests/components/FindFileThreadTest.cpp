// TFindFile with Threaded on: the walk on its own thread, every event on the UI thread (here the
// test's main thread, which pumps the UI-thread calls).
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>

#include "tests/components/FinderRecorder.h"
#include "tests/support/Process.h"
#include "tests/support/TempFolder.h"
#include "tests/support/Wait.h"

using namespace findtest;

namespace {

// The threads running before a search. A first thread makes ThreadSanitizer start its own helper
// thread, so one is started and joined here beforehand.
std::vector<long> Baseline() {
  std::thread([] {}).join();
  return ThreadIds();
}

// Threads started since Before was taken (sanitizers run threads of their own).
std::vector<long> NewTasks(const std::vector<long>& Before) {
  // Ids are compared rather than counts, so a baseline thread that ends in the meantime cannot
  // hide a new one.
  std::vector<long> New;
  for (long Id : ThreadIds())
    if (std::find(Before.begin(), Before.end(), Id) == Before.end()) New.push_back(Id);
  return New;
}

// Waits until no thread started since Before is left (a released thread may take a moment to exit).
bool NoNewThreadLeft(const std::vector<long>& Before) {
  return WaitUntil([&] { return NewTasks(Before).empty(); }, std::chrono::seconds(10));
}

// 1000 lies outside the nice range (-20 to 19), so a thread whose value cannot be read fails every
// comparison instead of passing for a real priority.
int NiceOf(long Tid) {
  return NiceValue(Tid).value_or(1000);
}

// Whether this process may lower a thread's nice value again (root without CAP_SYS_NICE may not).
bool MayRaisePriority() {
  bool May = false;
  // Tried on a throwaway thread: on Linux, setpriority with a thread id changes that thread alone,
  // so the test's main thread keeps its own nice value. The join makes May safe to read.
  std::thread([&] {
    const auto Tid = static_cast<id_t>(::syscall(SYS_gettid));
    May = ::setpriority(PRIO_PROCESS, Tid, 10) == 0 && ::setpriority(PRIO_PROCESS, Tid, 0) == 0;
  }).join();
  return May;
}

} // namespace

TEST(FindFileThreadTest, EventsComeLaterOnTheUiThreadInTheLinearOrderAndASecondStartDoesNothing) {
  TTree T({"empty"},
          {{"a.txt", ""}, {"b.txt", ""}, {"s1/c.txt", ""}, {"s1/deep/d.txt", ""}, {"s2/e.txt", ""}});
  const std::vector<long> Before = Baseline();
  // The same tree walked without Threaded gives the reference list of events for the comparison at
  // the end.
  TFindFile Linear;
  Linear.SetLocation(Win(""));
  TRecorder Expected;
  Expected.Attach(Linear);
  Linear.StartSearch();

  TFindFile F;
  F.SetLocation(Win(""));
  F.SetThreaded(true);
  TRecorder R;
  R.Attach(F);
  const auto Ui = std::this_thread::get_id();
  int OffThread = 0;
  // Each handler first notes its thread, then records as the recorder does.
  const TNewFolderEvent NewFolder = F.OnNewFolder();
  const TFoundEvent Found = F.OnFound();
  const TNotifyEvent Complete = F.OnComplete();
  // Each wrapper calls the copy of the recorder's handler taken above. Asking F for its handler
  // inside the wrapper would give the wrapper itself and recurse without end.
  F.SetOnNewFolder([&](TObject* S, const std::string& Folder, bool& Ignore) {
    OffThread += std::this_thread::get_id() != Ui;
    NewFolder(S, Folder, Ignore);
  });
  F.SetOnFound([&](TObject* S, const std::string& Folder, TSearchRec& Rec) {
    OffThread += std::this_thread::get_id() != Ui;
    Found(S, Folder, Rec);
  });
  F.SetOnComplete([&](TObject* S) {
    OffThread += std::this_thread::get_id() != Ui;
    Complete(S);
  });

  // Events run only while this thread pumps, so the list is still empty afterwards, however far
  // the walk has got by itself.
  F.StartSearch();
  EXPECT_TRUE(R.Events.empty()) << "StartSearch must return before any event";
  EXPECT_TRUE(F.Busy());
  F.StartSearch(); // busy: does nothing
  ASSERT_TRUE(PumpUntil([&] { return R.Completed > 0; }));
  // PumpUntil stops at the first OnComplete, so a second search or a stray event would show only
  // in these extra rounds.
  for (int I = 0; I < 5; ++I)
    CheckSynchronize(10); // nothing more may come
  // Comparing the whole list checks order, folders and names at once, and a folder walked twice
  // would fail it too.
  EXPECT_EQ(R.Events, Expected.Events);
  EXPECT_EQ(R.Completed, 1);
  EXPECT_EQ(OffThread, 0);
  EXPECT_FALSE(F.Busy());
  EXPECT_FALSE(F.Aborted());
  EXPECT_TRUE(NoNewThreadLeft(Before));
}

TEST(FindFileThreadTest, PriorityIsTheThreadsFromItsStartAndChangesWhileItRuns) {
  TTree T({"a", "b"});
  const bool MayRaise = MayRaisePriority();
  const std::vector<long> Before = Baseline();
  TFindFile F;
  F.SetLocation(Win(""));
  F.SetThreaded(true);
  F.SetThreadPriority(tpLower);
  // 99 is no nice value, so a reading that was never taken fails the expectations below.
  int AtStart = 99, Lowered = 99, Raised = 99;
  bool Completed = false;
  F.SetOnNewFolder([&](TObject*, const std::string& Folder, bool&) {
    // Only the root's event takes readings. The events for a and b would find the priority already
    // changed to tpNormal and overwrite AtStart with it.
    if (Folder != "T:\\") return;
    // The search thread waits in this call, so it is alive and the only other thread.
    const std::vector<long> New = NewTasks(Before);
    // A failed ASSERT inside a lambda leaves only the lambda. The test goes on, and the readings
    // still at 99 then fail.
    ASSERT_EQ(New.size(), 1u);
    const long Search = New[0];
    AtStart = NiceOf(Search);
    // The value is read back straight after the call, so a change must reach the running thread
    // before SetThreadPriority returns.
    F.SetThreadPriority(tpLowest);
    Lowered = NiceOf(Search);
    F.SetThreadPriority(tpNormal);
    Raised = NiceOf(Search);
  });
  F.SetOnComplete([&](TObject*) { Completed = true; });
  F.StartSearch();
  ASSERT_TRUE(PumpUntil([&] { return Completed; }));
  EXPECT_EQ(AtStart, 5);
  EXPECT_EQ(Lowered, 10);
  // Without the privilege the request is kept but the thread stays where it was.
  EXPECT_EQ(Raised, MayRaise ? 0 : 10);
  // The property reports the last value asked for, even where the thread itself had to stay at
  // nice 10.
  EXPECT_EQ(F.ThreadPriority(), tpNormal);
}

TEST(FindFileThreadTest, DestroyingInMidSearchRaisesNoEventAndLeavesNoThread) {
  std::vector<std::pair<std::string, std::string>> Files;
  // 40 folders of 25 files make 1000 files, the bound that Found must stay below to show that the
  // walk was cut short.
  for (int D = 0; D < 40; ++D)
    for (int N = 0; N < 25; ++N)
      Files.push_back({"d" + std::to_string(D) + "/f" + std::to_string(N), ""});
  TTree T({}, Files);
  const std::vector<long> Before = Baseline();

  auto F = std::make_unique<TFindFile>();
  F->SetLocation(Win(""));
  F->SetThreaded(true);
  bool Destroying = false;
  int Found = 0, Late = 0, Completed = 0;
  F->SetOnNewFolder([&](TObject*, const std::string&, bool&) { Late += Destroying; });
  F->SetOnFound([&](TObject*, const std::string&, TSearchRec&) {
    Late += Destroying;
    ++Found;
  });
  F->SetOnComplete([&](TObject*) {
    Late += Destroying;
    ++Completed;
  });
  F->StartSearch();
  // A folder holds 25 files, so 30 found means the walk is already in at least its second folder.
  ASSERT_TRUE(PumpUntil([&] { return Found >= 30; }));
  // Set before the reset, so that an event raised from within the destructor counts as late too.
  Destroying = true;
  F.reset();
  // Gives any call still queued for the destroyed finder a chance to run and be counted.
  for (int I = 0; I < 5; ++I)
    CheckSynchronize(10);
  EXPECT_EQ(Late, 0);
  EXPECT_EQ(Completed, 0);
  EXPECT_LT(Found, 1000);
  EXPECT_TRUE(NoNewThreadLeft(Before));
}

TEST(FindFileThreadTest, AnErrorInOnFoundEndsTheSearchWithOnComplete) {
  TTree T({}, {{"1", ""}, {"2", ""}, {"3", ""}, {"s/4", ""}});
  const std::vector<long> Before = Baseline();
  TFindFile F;
  F.SetLocation(Win(""));
  F.SetThreaded(true);
  std::vector<std::string> Found;
  bool Completed = false;
  F.SetOnFound([&](TObject*, const std::string&, TSearchRec& Rec) {
    // Recorded before the throw, so "2" is in the list while "3" and the subfolder's "4" must not
    // follow.
    Found.push_back(Rec.Name);
    if (Rec.Name == "2") throw Exception("found failed");
  });
  F.SetOnComplete([&](TObject* Sender) {
    EXPECT_EQ(Sender, &F);
    Completed = true;
  });
  F.StartSearch();
  // Nothing is caught here: an error from OnFound must end the search without leaving
  // CheckSynchronize, unlike one from OnComplete, which the last test covers.
  ASSERT_TRUE(PumpUntil([&] { return Completed; }));
  EXPECT_EQ(Found, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(F.Aborted());
  EXPECT_FALSE(F.Busy());
  EXPECT_TRUE(NoNewThreadLeft(Before));
}

TEST(FindFileThreadTest, QuitInOnFoundEndsTheSearchAtOnceWithOnComplete) {
  TTree T({}, {{"1", ""}, {"2", ""}, {"3", ""}, {"s/4", ""}});
  const std::vector<long> Before = Baseline();
  TFindFile F;
  F.SetLocation(Win(""));
  F.SetThreaded(true);
  std::vector<std::string> Found;
  bool Completed = false;
  F.SetOnFound([&](TObject*, const std::string&, TSearchRec& Rec) {
    Found.push_back(Rec.Name);
    // Quit is called from inside the search's own event. It stops the walk as the thrown error
    // does, yet OnComplete still comes, whereas destroying the finder raises none.
    if (Rec.Name == "2") F.Quit();
  });
  F.SetOnComplete([&](TObject*) { Completed = true; });
  F.StartSearch();
  ASSERT_TRUE(PumpUntil([&] { return Completed; }));
  EXPECT_EQ(Found, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(F.Aborted());
  EXPECT_FALSE(F.Busy());
  EXPECT_TRUE(NoNewThreadLeft(Before));
}

TEST(FindFileThreadTest, AnErrorInOnCompleteGoesToTheApplicationHandlerOrToTheCallerOfCheckSynchronize) {
  TTree T({}, {{"a", ""}});
  const std::vector<long> Before = Baseline();
  for (const bool WithHandler : {true, false}) {
    SCOPED_TRACE(WithHandler ? "with a handler" : "without a handler");
    std::string Seen;
    if (WithHandler)
      SetApplicationExceptionHandler([&](std::exception_ptr E) {
        // The handler gets an exception_ptr, and rethrowing it is the way to reach the message.
        try {
          std::rethrow_exception(E);
        } catch (const Exception& Ex) {
          Seen = Ex.Message();
        }
      });
    TFindFile F;
    F.SetLocation(Win(""));
    F.SetThreaded(true);
    F.SetOnComplete([](TObject*) { throw Exception("complete failed"); });
    F.StartSearch();
    // The condition pumps by itself so that it can catch what CheckSynchronize throws. The
    // "caller: " prefix tells this route from the handler's.
    const bool Done = PumpUntil([&] {
      try {
        CheckSynchronize(10);
      } catch (const Exception& Ex) {
        Seen = "caller: " + Ex.Message();
      }
      return !Seen.empty();
    });
    // Removed before the ASSERT, which may leave the test: the handler refers to this round's
    // Seen, and the second round must run without one.
    SetApplicationExceptionHandler(nullptr);
    ASSERT_TRUE(Done);
    EXPECT_EQ(Seen, WithHandler ? "complete failed" : "caller: complete failed");
    // The search counts as over even though its OnComplete threw.
    EXPECT_FALSE(F.Busy());
    EXPECT_TRUE(NoNewThreadLeft(Before));
  }
}

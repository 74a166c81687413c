// Tests of the UI-thread queue and TThread: where calls run, errors, self-release, waiting, priorities.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Threads.h"
#include "tests/support/Child.h"
#include "tests/support/Process.h"
#include "tests/support/Wait.h"

namespace {

using namespace std::chrono_literals;

// Runs the UI-thread queue on this (the main) thread until Done holds. Past the deadline the test
// has hung: a worker would still wait on the stack of this test, so the process ends.
void PumpOrAbort(const std::function<bool()>& Done) {
  if (PumpUntil(Done, 20s)) return;
  std::fprintf(stderr, "deadline passed while pumping the UI-thread queue\n");
  std::abort();
}

// Ends the process when a blocking call under test does not return in time: a hang fails the test.
class TWatchdog {
public:
  explicit TWatchdog(std::chrono::seconds Deadline = 30s)
      : FThread([this, Deadline] {
          std::unique_lock Lock(FM);
          if (!FCv.wait_for(Lock, Deadline, [this] { return FDone; })) {
            ADD_FAILURE() << "deadline passed";
            std::fprintf(stderr, "watchdog: a blocking call did not return in time\n");
            std::abort();
          }
        }) {}
  ~TWatchdog() {
    {
      std::lock_guard Lock(FM);
      FDone = true;
    }
    FCv.notify_all();
    FThread.join();
  }

private:
  std::mutex FM;
  std::condition_variable FCv;
  bool FDone = false;
  std::thread FThread;
};

// A thread whose body is a function. It waits for its body in its own destructor, as every thread
// class must, so that Execute never runs on destroyed members.
class TLambdaThread : public TThread {
public:
  explicit TLambdaThread(std::function<void(TLambdaThread&)> Body, bool CreateSuspended = true)
      : TThread(CreateSuspended), FBody(std::move(Body)) {
    AfterConstruction();
  }
  ~TLambdaThread() override { WaitFor(); }
  using TThread::Terminated;

protected:
  void Execute() override { FBody(*this); }

private:
  std::function<void(TLambdaThread&)> FBody;
};

// The nice value of a thread of this process.
int NiceOfTask(long Tid) {
  const std::optional<int> Nice = NiceValue(Tid);
  if (!Nice) ADD_FAILURE() << "no nice value for task " << Tid;
  return Nice.value_or(1000);
}

int ThreadsInProcess() {
  return static_cast<int>(ThreadCount());
}

// Threads the process has of its own before any test starts one. ThreadSanitizer adds a helper
// thread at the first thread start, so one thread is started and ended first; the count then settles.
const int ThreadsAtStart = [] {
  std::thread([] {}).join();
  int Count = ThreadsInProcess();
  for (int Tries = 0; Tries < 100; ++Tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int Now = ThreadsInProcess();
    if (Now == Count) break;
    Count = Now;
  }
  return Count;
}();

TEST(SynchronizeTest, RunsAtOnceOnTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  bool Ran = false;
  Synchronize([&] { Ran = true; });
  EXPECT_TRUE(Ran);
  EXPECT_FALSE(CheckSynchronize(0)) << "nothing should have been queued";
  EXPECT_THROW(Synchronize([] { throw Exception("here"); }), Exception);
}

TEST(SynchronizeTest, FromAWorkerRunsOnTheMainThreadAndRethrowsThere) {
  std::thread::id RanOn;
  std::string Caught;
  std::atomic<bool> WorkerDone{false};
  std::thread Worker([&] {
    EXPECT_FALSE(IsMainThread());
    Synchronize([&] { RanOn = std::this_thread::get_id(); });
    try {
      Synchronize([] { throw Exception("raised on the UI thread"); });
    } catch (const Exception& E) {
      Caught = E.Message();
    }
    WorkerDone = true;
  });
  PumpOrAbort([&] { return WorkerDone.load(); });
  Worker.join();
  EXPECT_EQ(RanOn, std::this_thread::get_id());
  EXPECT_EQ(Caught, "raised on the UI thread");
}

TEST(SynchronizeTest, CheckSynchronizeWaitsForTheFirstCall) {
  std::atomic<bool> Ran{false};
  std::thread Worker([&] {
    std::this_thread::sleep_for(50ms);
    Synchronize([&] { Ran = true; });
  });
  bool Any = false;
  const auto Until = std::chrono::steady_clock::now() + 20s;
  while (!Any && std::chrono::steady_clock::now() < Until)
    Any = CheckSynchronize(5000);
  Worker.join();
  EXPECT_TRUE(Any);
  EXPECT_TRUE(Ran);
}

TEST(ThreadTest, OnTerminateRunsOnTheMainThreadAfterExecute) {
  std::atomic<bool> ExecuteDone{false};
  std::thread::id ExecuteOn, TerminateOn;
  TObject* Sender = nullptr;
  TLambdaThread Thread([&](TLambdaThread&) {
    ExecuteOn = std::this_thread::get_id();
    ExecuteDone = true;
  });
  Thread.SetOnTerminate([&](TObject* S) {
    TerminateOn = std::this_thread::get_id();
    Sender = S;
  });
  EXPECT_EQ(Thread.ThreadId(), 0);
  Thread.Resume();
  ASSERT_TRUE(WaitUntil([&] { return ExecuteDone.load(); }, 20s, 1ms));
  // OnTerminate needs the UI thread, which has not run the queue yet.
  EXPECT_FALSE(Thread.Finished());
  PumpOrAbort([&] { return Thread.Finished(); });
  EXPECT_EQ(TerminateOn, std::this_thread::get_id());
  EXPECT_NE(ExecuteOn, std::this_thread::get_id());
  EXPECT_EQ(Sender, &Thread);
  EXPECT_NE(Thread.ThreadId(), 0);
}

TEST(ThreadTest, WaitForOnTheMainThreadRunsTheCallsTheWorkerWaitsFor) {
  TWatchdog Watchdog;
  std::vector<int> Seen;
  TLambdaThread Thread([&](TLambdaThread& Self) {
    for (int I = 0; I < 3; ++I)
      Self.Synchronize([&, I] { Seen.push_back(I); });
  });
  Thread.Resume();
  Thread.WaitFor();
  EXPECT_TRUE(Thread.Finished());
  EXPECT_EQ(Seen, (std::vector<int>{0, 1, 2}));
}

// A thread that counts its destructions, for self-release.
std::atomic<int> Destroyed{0};
class TCountedThread : public TThread {
public:
  explicit TCountedThread(std::function<void()> Body) : TThread(true), FBody(std::move(Body)) {}
  ~TCountedThread() override { ++Destroyed; }

protected:
  void Execute() override { FBody(); }

private:
  std::function<void()> FBody;
};

TEST(ThreadTest, FreeOnTerminateReleasesOnceAndWaitForNeverTouchesTheReleasedObject) {
  TWatchdog Watchdog;
  for (bool WaitOnMain : {true, false}) {
    SCOPED_TRACE(WaitOnMain ? "WaitFor on the main thread" : "WaitFor on another thread");
    Destroyed = 0;
    bool Terminated = false;
    // The body needs the UI thread, so the thread cannot end before WaitFor is called.
    auto* Thread = new TCountedThread([] { Synchronize([] {}); });
    Thread->SetFreeOnTerminate(true);
    Thread->SetOnTerminate([&](TObject*) {
      EXPECT_EQ(Destroyed, 0);
      Terminated = true;
    });
    Thread->Resume();
    if (WaitOnMain) {
      Thread->WaitFor();
      EXPECT_EQ(Destroyed, 1) << "released before WaitFor returns";
    } else {
      std::atomic<long> WaiterTid{0};
      std::atomic<bool> Waited{false};
      std::thread Waiter([&] {
        WaiterTid = static_cast<long>(::gettid());
        Thread->WaitFor();
        Waited = true;
      });
      // The thread may end only once the waiter is asleep inside WaitFor: calling WaitFor on a
      // released thread would be the caller's fault, not WaitFor's.
      WaitUntil([&] { return WaiterTid != 0 && SchedulerState(WaiterTid) == 'S'; }, 20s, 1ms);
      PumpOrAbort([&] { return Waited.load(); });
      Waiter.join();
    }
    EXPECT_TRUE(Terminated);
    EXPECT_EQ(Destroyed, 1);
  }
}

TEST(ThreadTest, AnExceptionInExecuteIsKeptAndOnTerminateStillRuns) {
  TWatchdog Watchdog;
  bool Terminated = false;
  TLambdaThread Thread([](TLambdaThread&) { throw Exception("worker failed"); });
  Thread.SetOnTerminate([&](TObject*) { Terminated = true; });
  EXPECT_FALSE(Thread.FatalException());
  Thread.Resume();
  Thread.WaitFor();
  EXPECT_TRUE(Terminated);
  ASSERT_TRUE(Thread.FatalException());
  try {
    std::rethrow_exception(Thread.FatalException());
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "worker failed");
  }
}

TEST(ThreadTest, AnExceptionInOnTerminateGoesToTheHandlerElseToTheCallerOfCheckSynchronize) {
  for (bool WithHandler : {false, true}) {
    SCOPED_TRACE(WithHandler ? "with a handler" : "without a handler");
    std::string Handled;
    // Cleared however the case ends: the handler refers to this stack.
    struct TClearHandler {
      ~TClearHandler() { SetApplicationExceptionHandler(nullptr); }
    } ClearHandler;
    if (WithHandler)
      SetApplicationExceptionHandler([&](std::exception_ptr E) {
        try {
          std::rethrow_exception(E);
        } catch (const Exception& Ex) {
          Handled = Ex.Message();
        }
      });
    TLambdaThread Thread([](TLambdaThread&) {});
    Thread.SetOnTerminate([](TObject*) { throw Exception("in OnTerminate"); });
    Thread.Resume();
    std::string Rethrown;
    const auto Pump = [&Rethrown] {
      try {
        CheckSynchronize(10);
      } catch (const Exception& E) {
        Rethrown = E.Message();
      }
    };
    ASSERT_TRUE(WaitUntil([&] { return Thread.Finished(); }, 20s, Pump));
    EXPECT_EQ(Handled, WithHandler ? "in OnTerminate" : "");
    EXPECT_EQ(Rethrown, WithHandler ? "" : "in OnTerminate");
  }
}

TEST(ThreadTest, ResumeStartsOnceAndTerminateStopsTheBody) {
  TWatchdog Watchdog;
  std::atomic<int> Runs{0};
  TLambdaThread Thread([&](TLambdaThread& Self) {
    ++Runs;
    while (!Self.Terminated())
      std::this_thread::sleep_for(1ms);
  });
  EXPECT_FALSE(Thread.Terminated());
  Thread.Resume();
  Thread.Resume();
  Thread.Terminate();
  Thread.WaitFor();
  Thread.Resume();
  EXPECT_EQ(Runs, 1);
  EXPECT_TRUE(Thread.Terminated());
}

// Built in steps: if the thread started from the base constructor, Execute would run before the
// members below exist (a pure virtual call or an unset flag).
class TLateReadyThread : public TThread {
public:
  explicit TLateReadyThread(std::atomic<int>& Seen) : TThread(false), FSeen(Seen) {
    std::this_thread::sleep_for(20ms);
    FReady = true;
    AfterConstruction();
  }
  ~TLateReadyThread() override { WaitFor(); }

protected:
  void Execute() override { FSeen = FReady ? 1 : -1; }

private:
  std::atomic<int>& FSeen;
  bool FReady = false;
};

TEST(ThreadTest, CreatedRunningStartsOnlyOnceFullyBuilt) {
  TWatchdog Watchdog;
  std::atomic<int> Seen{0};
  {
    TLateReadyThread Thread(Seen);
    Thread.WaitFor();
  }
  EXPECT_EQ(Seen, 1);
}

// Made to run, but its constructor does not end with AfterConstruction(): it would never start.
class TUnstartedThread : public TThread {
public:
  TUnstartedThread() : TThread(false) {}

protected:
  void Execute() override {}
};

TEST(ThreadDeathTest, ACreatedRunningThreadThatNeverStartedEndsTheProcessWhenDestroyedOrWaitedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs the test again, and so has its own: a wait that never ends fails the match.
  TWatchdog Watchdog;
  EXPECT_DEATH({ TUnstartedThread Thread; }, "was destroyed before it started.*AfterConstruction\\(\\)");
  EXPECT_DEATH(
      {
        // As a self-releasing thread is held: only a wait can see it.
        auto* Thread = new TUnstartedThread;
        Thread->SetFreeOnTerminate(true);
        Thread->WaitFor();
      },
      "was waited for before it started.*AfterConstruction\\(\\)");
}

// Made to run, its constructor throws before it could start the thread.
class TRefusedThread : public TThread {
public:
  TRefusedThread() : TThread(false), FPart(Refuse()) { AfterConstruction(); }

protected:
  void Execute() override {}

private:
  static std::string Refuse() { throw Exception("cannot be made"); }
  std::string FPart;
};

TEST(ThreadTest, ACreatedRunningThreadWhoseConstructorThrowsPassesTheException) {
  try {
    TRefusedThread Thread;
    ADD_FAILURE() << "the constructor should have thrown";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "cannot be made");
  }
}

// Uses only the base's members once running, so the base destructor alone must wait for it.
std::atomic<bool> SpinnerStarted{false};
std::atomic<bool> SpinnerEnded{false};
class TSpinner : public TThread {
public:
  TSpinner() : TThread(true) {}

protected:
  void Execute() override {
    SpinnerStarted = true;
    while (!Terminated())
      std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    SpinnerEnded = true;
  }
};

TEST(ThreadTest, DestroyingARunningThreadWaitsForItAndRunsOnTerminate) {
  TWatchdog Watchdog;
  SpinnerStarted = false;
  SpinnerEnded = false;
  bool Terminated = false;
  auto Thread = std::make_unique<TSpinner>();
  Thread->SetOnTerminate([&](TObject*) { Terminated = true; });
  Thread->Resume();
  // Before Execute has begun its object must still be whole.
  ASSERT_TRUE(WaitUntil([] { return SpinnerStarted.load(); }, 20s, 1ms));
  Thread->Terminate();
  Thread.reset();
  EXPECT_TRUE(SpinnerEnded);
  EXPECT_TRUE(Terminated);

  // Never started: nothing to wait for.
  auto Idle = std::make_unique<TSpinner>();
  Idle.reset();
}

TEST(ThreadTest, OnTerminateMayDeleteItsThread) {
  TWatchdog Watchdog;
  Destroyed = 0;
  auto Thread = std::make_unique<TCountedThread>([] {});
  Thread->SetOnTerminate([&](TObject* Sender) {
    EXPECT_EQ(Sender, Thread.get());
    Thread.reset();
  });
  Thread->Resume();
  PumpOrAbort([&] { return Destroyed == 1; });
  EXPECT_EQ(Thread, nullptr);
}

struct TPriorityCase {
  TThreadPriority Priority;
  int Nice;
};
const TPriorityCase PriorityCases[] = {
    {tpIdle, 19},   {tpLowest, 10},   {tpLower, 5},          {tpNormal, 0},
    {tpHigher, -5}, {tpHighest, -10}, {tpTimeCritical, -15},
};

// True when this process may give a thread a nice value below its own.
bool MayRaisePriority() {
  int Nice = 1000;
  TLambdaThread Probe([&](TLambdaThread& Self) { Nice = NiceOfTask(Self.ThreadId()); });
  Probe.SetPriority(tpTimeCritical);
  Probe.Resume();
  Probe.WaitFor();
  return Nice == -15;
}

TEST(ThreadTest, PrioritySetBeforeTheStartIsTheThreadsFromItsStart) {
  TWatchdog Watchdog;
  const int BaseNice = NiceOfTask(static_cast<long>(::gettid()));
  const bool MayRaise = MayRaisePriority();
  for (const auto& Case : PriorityCases) {
    SCOPED_TRACE("nice " + std::to_string(Case.Nice));
    int Seen = 1000;
    TLambdaThread Thread([&](TLambdaThread& Self) { Seen = NiceOfTask(Self.ThreadId()); });
    Thread.SetPriority(Case.Priority);
    Thread.Resume();
    Thread.WaitFor();
    EXPECT_EQ(Thread.Priority(), Case.Priority);
    if (Case.Nice >= BaseNice || MayRaise)
      EXPECT_EQ(Seen, Case.Nice);
    else
      EXPECT_EQ(Seen, BaseNice) << "a refused raise leaves the inherited value";
  }
}

// Runs a thread that waits until told, so that its priority can be changed while it runs.
struct TParkedThread {
  std::atomic<bool> Release{false};
  TLambdaThread Thread{[this](TLambdaThread&) { WaitUntil([this] { return Release.load(); }, 30s, 1ms); }};
  TParkedThread() { Thread.Resume(); }
  ~TParkedThread() { Release = true; }
  long Tid() {
    WaitUntil([this] { return Thread.ThreadId() != 0; }, 20s, 1ms);
    return Thread.ThreadId();
  }
};

TEST(ThreadTest, PrioritySetWhileRunningAppliesAtOnce) {
  TWatchdog Watchdog;
  TParkedThread Parked;
  const long Tid = Parked.Tid();
  ASSERT_NE(Tid, 0);
  // Lowering is always allowed.
  Parked.Thread.SetPriority(tpIdle);
  EXPECT_EQ(NiceOfTask(Tid), 19);
  EXPECT_EQ(Parked.Thread.Priority(), tpIdle);
  // Raising back needs the privilege.
  Parked.Thread.SetPriority(tpHighest);
  EXPECT_EQ(Parked.Thread.Priority(), tpHighest);
  if (NiceOfTask(Tid) != -10) GTEST_SKIP() << "this process may not raise a thread's priority";
  Parked.Thread.SetPriority(tpLower);
  EXPECT_EQ(NiceOfTask(Tid), 5);
}

TEST(ThreadTest, AnUnprivilegedRaiseKeepsTheValueAndFailsNothing) {
  // fork copies only the calling thread: wait until the threads of earlier tests have gone.
  WaitUntil([] { return ThreadsInProcess() <= ThreadsAtStart; }, 20s, 1ms);
  ASSERT_EQ(ThreadsInProcess(), ThreadsAtStart);
  const TChildOutcome Outcome = RunInChild(
      [](std::string& Output) {
        if (::geteuid() == 0) {
          Output = "still root";
          return ChildSkip;
        }
        const int BaseNice = NiceOfTask(static_cast<long>(::gettid()));
        if (BaseNice <= -15) {
          Output = "already at the highest priority";
          return ChildSkip;
        }
        int Seen = 1000, Lowered = 1000, AfterRaise = 1000;
        TLambdaThread Thread([&](TLambdaThread& Self) {
          Seen = NiceOfTask(Self.ThreadId());
          Self.SetPriority(tpIdle);
          Lowered = NiceOfTask(Self.ThreadId());
          Self.SetPriority(tpTimeCritical);
          AfterRaise = NiceOfTask(Self.ThreadId());
        });
        Thread.SetPriority(tpTimeCritical);
        Thread.Resume();
        Thread.WaitFor();
        Output = "base " + std::to_string(BaseNice) + ", seen " + std::to_string(Seen) + ", lowered " +
                 std::to_string(Lowered) + ", after raise " + std::to_string(AfterRaise) + ", priority " +
                 std::to_string(Thread.Priority());
        return Seen == BaseNice && Lowered == 19 && AfterRaise == 19 && Thread.Priority() == tpTimeCritical
                   ? ChildOk
                   : 1;
      },
      TChildUser::Nobody);
  ASSERT_FALSE(Outcome.TimedOut);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  EXPECT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
}

} // namespace

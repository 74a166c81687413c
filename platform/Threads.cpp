// The UI-thread call queue, Synchronize and CheckSynchronize, and TThread on std::thread.
#include "platform/Threads.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <thread>

unsigned UsableProcessors() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  if (sched_getaffinity(0, sizeof Set, &Set) == 0) {
    const int Count = CPU_COUNT(&Set);
    if (Count > 0) return static_cast<unsigned>(Count);
  }
  return std::max(std::thread::hardware_concurrency(), 1u);
}

std::uint64_t ThisThreadBlockReads() {
  struct rusage Usage;
  if (getrusage(RUSAGE_THREAD, &Usage) != 0) return 0;
  return static_cast<std::uint64_t>(Usage.ru_inblock);
}

namespace {

const std::thread::id& MainThreadId() {
  static const std::thread::id Id = std::this_thread::get_id();
  return Id;
}

// Static initialisation runs on the thread that starts the process: that thread is the UI thread.
struct TMainThreadCapture {
  TMainThreadCapture() { MainThreadId(); }
} MainThreadCapture;

// One call waiting for the UI thread. Call points at the caller's function, which outlives the entry
// because the caller waits until Done.
struct TSyncEntry {
  const std::function<void()>* Call = nullptr;
  // True when an exception goes to the application's handler instead of back to the waiting caller.
  bool ToHandler = false;
  std::exception_ptr Error;
  bool Done = false;
};

// Everything below shares one mutex and one condition variable: the queue, the completion of queued
// calls and the end of threads. A waiter on the UI thread can so wait for "a call queued or my thread
// ended" in one wait. Never destroyed, so that a self-releasing thread still running at exit finds it.
struct TSync {
  std::mutex M;
  std::condition_variable Cv;
  std::deque<std::shared_ptr<TSyncEntry>> Queue;

  std::mutex HookM; // held while the wake hook runs, so clearing it waits for a call in progress
  std::function<void()> Wake;
  TExceptionHandler ExceptionHandler;
};

TSync& Sync() {
  static TSync& S = *new TSync;
  return S;
}

void WakeMainThread() {
  TSync& S = Sync();
  std::lock_guard Lock(S.HookM);
  if (S.Wake) S.Wake();
}

TExceptionHandler ExceptionHandlerCopy() {
  TSync& S = Sync();
  std::lock_guard Lock(S.HookM);
  return S.ExceptionHandler;
}

// Queues the call, wakes the UI thread and waits until it has run there.
void QueueAndWait(const std::shared_ptr<TSyncEntry>& Entry) {
  TSync& S = Sync();
  {
    std::lock_guard Lock(S.M);
    S.Queue.push_back(Entry);
  }
  S.Cv.notify_all();
  WakeMainThread();
  std::unique_lock Lock(S.M);
  S.Cv.wait(Lock, [&] { return Entry->Done; });
}

int NiceOf(TThreadPriority Priority) {
  switch (Priority) {
  case tpIdle:
    return 19;
  case tpLowest:
    return 10;
  case tpLower:
    return 5;
  case tpNormal:
    return 0;
  case tpHigher:
    return -5;
  case tpHighest:
    return -10;
  case tpTimeCritical:
    return -15;
  }
  return 0;
}

// Without the privilege to raise the nice value the call fails (EPERM, EACCES); the requested value is
// kept by the caller all the same, so the failure is deliberately ignored.
void ApplyNice(long Tid, TThreadPriority Priority) {
  (void)setpriority(PRIO_PROCESS, static_cast<id_t>(Tid), NiceOf(Priority));
}

// A thread made to run that was never started: its most-derived constructor did not end with
// AfterConstruction(). Going on would wait forever for it, or silently never run it.
[[noreturn]] void FailUnstarted(const char* What) {
  std::fprintf(stderr,
               "TThread: a thread created running was %s before it started: its most-derived constructor "
               "must end with AfterConstruction()\n",
               What);
  std::abort();
}

// Waits under Lock until Done holds. On the UI thread it runs the queued UI-thread calls meanwhile (the
// awaited thread may wait for one: its OnTerminate at least); an exception one of them raises is raised
// again here with Lock released, or dropped when KeepErrors is false.
void WaitPumping(std::unique_lock<std::mutex>& Lock, bool KeepErrors, const std::function<bool()>& Done) {
  TSync& Sy = Sync();
  if (!IsMainThread()) {
    Sy.Cv.wait(Lock, Done);
    return;
  }
  while (!Done()) {
    if (Sy.Queue.empty()) {
      Sy.Cv.wait(Lock, [&] { return Done() || !Sy.Queue.empty(); });
      continue;
    }
    Lock.unlock();
    try {
      CheckSynchronize(0);
    } catch (...) {
      if (KeepErrors) throw;
    }
    Lock.lock();
  }
}

} // namespace

bool IsMainThread() {
  return std::this_thread::get_id() == MainThreadId();
}

void SetWakeMainThread(std::function<void()> Wake) {
  TSync& S = Sync();
  std::lock_guard Lock(S.HookM);
  S.Wake = std::move(Wake);
}

void SetApplicationExceptionHandler(TExceptionHandler Handler) {
  TSync& S = Sync();
  std::lock_guard Lock(S.HookM);
  S.ExceptionHandler = std::move(Handler);
}

void Synchronize(const std::function<void()>& Call) {
  // Queuing from the UI thread would wait for itself.
  if (IsMainThread()) {
    Call();
    return;
  }
  auto Entry = std::make_shared<TSyncEntry>();
  Entry->Call = &Call;
  QueueAndWait(Entry);
  if (Entry->Error) std::rethrow_exception(Entry->Error);
}

bool CheckSynchronize(int TimeoutMs) {
  if (!IsMainThread()) return false;
  TSync& S = Sync();
  std::unique_lock Lock(S.M);
  if (S.Queue.empty() && TimeoutMs > 0)
    S.Cv.wait_for(Lock, std::chrono::milliseconds(TimeoutMs), [&] { return !S.Queue.empty(); });
  // Only the calls already waiting: workers that queue again at once cannot keep us here forever. One
  // at a time, so that a call that itself waits (WaitFor in a handler) still lets later ones run.
  std::size_t Count = S.Queue.size();
  bool Ran = false;
  while (Count-- > 0 && !S.Queue.empty()) {
    std::shared_ptr<TSyncEntry> Entry = S.Queue.front();
    S.Queue.pop_front();
    Lock.unlock();
    std::exception_ptr Error;
    try {
      (*Entry->Call)();
    } catch (...) {
      Error = std::current_exception();
    }
    Ran = true;
    std::exception_ptr Rethrow;
    if (Error && Entry->ToHandler) {
      if (TExceptionHandler Handler = ExceptionHandlerCopy()) {
        try {
          Handler(Error);
        } catch (...) {
          Rethrow = std::current_exception();
        }
      } else {
        Rethrow = Error;
      }
      Error = nullptr;
    }
    Lock.lock();
    Entry->Error = Error;
    Entry->Done = true;
    S.Cv.notify_all();
    if (Rethrow) {
      Lock.unlock();
      std::rethrow_exception(Rethrow);
    }
  }
  return Ran;
}

// Guarded by Sync().M except Terminated.
struct TThread::TControl {
  std::thread Handle;
  std::thread::id StdId;
  long Tid = 0;
  TThreadPriority Priority = tpNormal;
  TState State;
  // Exceptions in flight when the object was made: more at its destruction means a constructor threw.
  int UncaughtAtConstruction = std::uncaught_exceptions();
  std::exception_ptr Fatal;
  std::atomic<bool> Terminated{false};

  explicit TControl(TState Initial) : State(Initial) {}

  // Moves to To; From lists the states this move is allowed from. Any other is a fault of this file.
  void Move(std::initializer_list<TState> From, TState To) {
    if (std::find(From.begin(), From.end(), State) == From.end()) {
      std::fprintf(stderr, "TThread: no move from state %d to state %d\n", static_cast<int>(State),
                   static_cast<int>(To));
      std::abort();
    }
    State = To;
  }
  bool Done() const { return State == TState::Finished || State == TState::Released; }
  // Its host thread exists (with its tid once Run has begun) and has not ended.
  bool Live() const { return State != TState::Suspended && State != TState::Constructing && !Done(); }
};

TThread::TThread(bool CreateSuspended)
    : FControl(std::make_shared<TControl>(CreateSuspended ? TState::Suspended : TState::Constructing)) {}

void TThread::AfterConstruction() {
  {
    std::lock_guard Lock(Sync().M);
    // A suspended thread waits for Resume.
    if (FControl->State != TState::Constructing) return;
  }
  Resume();
}

TThread::~TThread() {
  std::shared_ptr<TControl> C = FControl;
  std::unique_lock Lock(Sync().M);
  if (C->State == TState::Suspended) return;
  if (C->State == TState::Constructing) {
    // A constructor threw before it could start the thread: its exception goes on.
    if (std::uncaught_exceptions() > C->UncaughtAtConstruction) return;
    FailUnstarted("destroyed");
  }
  if (!C->Done()) {
    // Released by the thread itself, or deleted from its own OnTerminate handler: the thread must not
    // touch the object any more, and waiting here would wait for ourselves.
    if (std::this_thread::get_id() == C->StdId || (C->State == TState::Ending && IsMainThread())) {
      // The release at the end of Run made it Orphaned already.
      if (C->State != TState::Orphaned) C->Move({TState::Running, TState::Ending}, TState::Orphaned);
      if (C->Handle.joinable()) C->Handle.detach();
      return;
    }
    C->Move({TState::Running, TState::Ending}, TState::Joining);
    // A destructor cannot pass on what a UI-thread call raised meanwhile; the application's handler,
    // when set, already saw it.
    WaitPumping(Lock, /*KeepErrors=*/false, [&] { return C->Done(); });
  }
  Lock.unlock();
  if (C->Handle.joinable()) C->Handle.join();
}

void TThread::Resume() {
  std::lock_guard Lock(Sync().M);
  if (FControl->State != TState::Suspended && FControl->State != TState::Constructing) return;
  // Run takes the same lock first, so it sees Handle assigned and the state Running.
  FControl->Handle = std::thread(&TThread::Run, FControl, this);
  FControl->Move({TState::Suspended, TState::Constructing}, TState::Running);
}

void TThread::Terminate() {
  FControl->Terminated = true;
}

bool TThread::Terminated() const {
  return FControl->Terminated;
}

void TThread::WaitFor() {
  // Copy the control block first: a self-releasing thread may delete this object while we wait.
  std::shared_ptr<TControl> C = FControl;
  std::unique_lock Lock(Sync().M);
  if (C->State == TState::Constructing) FailUnstarted("waited for");
  if (C->State == TState::Suspended || std::this_thread::get_id() == C->StdId) return;
  WaitPumping(Lock, /*KeepErrors=*/true, [&] { return C->Done(); });
}

bool TThread::Finished() const {
  std::lock_guard Lock(Sync().M);
  return FControl->Done();
}

TThreadPriority TThread::Priority() const {
  std::lock_guard Lock(Sync().M);
  return FControl->Priority;
}

void TThread::SetPriority(TThreadPriority Value) {
  std::lock_guard Lock(Sync().M);
  FControl->Priority = Value;
  // Before Run has its tid, Run applies the value itself.
  if (FControl->Live() && FControl->Tid != 0) ApplyNice(FControl->Tid, Value);
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard Lock(Sync().M);
  return FControl->Fatal;
}

long TThread::ThreadId() const {
  std::lock_guard Lock(Sync().M);
  return FControl->Tid;
}

void TThread::Run(std::shared_ptr<TControl> C, TThread* Self) {
  TSync& Sy = Sync();
  bool Abandoned = false;
  {
    std::lock_guard Lock(Sy.M);
    C->StdId = std::this_thread::get_id();
    C->Tid = static_cast<long>(gettid());
    // Before Execute, so the thread runs at its priority from its first instruction of work.
    ApplyNice(C->Tid, C->Priority);
    // Destroyed before its body began (Joining): the derived parts are gone, Execute must not run.
    Abandoned = C->State != TState::Running;
  }
  std::exception_ptr Fatal;
  try {
    if (!Abandoned) Self->Execute();
  } catch (...) {
    Fatal = std::current_exception();
  }

  TNotifyEvent OnTerminate;
  {
    std::lock_guard Lock(Sy.M);
    C->Fatal = Fatal;
    // A copy: the handler may delete the object, and with it the member.
    if (C->State != TState::Orphaned) OnTerminate = Self->FOnTerminate;
  }
  if (OnTerminate) {
    std::function<void()> Call = [&] {
      {
        std::lock_guard Lock(Sy.M);
        // A destructor waiting on another thread keeps Joining.
        if (C->State == TState::Running) C->Move({TState::Running}, TState::Ending);
      }
      // Back to Running however the handler ends, unless it deleted the object (Orphaned) or a
      // destructor on another thread began to wait meanwhile (Joining).
      struct TEnded {
        TControl& Ctl;
        std::mutex& M;
        ~TEnded() {
          std::lock_guard Lock(M);
          if (Ctl.State == TState::Ending) Ctl.Move({TState::Ending}, TState::Running);
        }
      } Ended{*C, Sy.M};
      OnTerminate(Self);
    };
    auto Entry = std::make_shared<TSyncEntry>();
    Entry->Call = &Call;
    Entry->ToHandler = true;
    QueueAndWait(Entry);
  }

  bool Release = false;
  {
    std::lock_guard Lock(Sy.M);
    if (C->State == TState::Running && Self->FFreeOnTerminate) {
      Release = true;
      // The destructor runs on this thread; a joinable handle would end the process.
      C->Handle.detach();
      C->Move({TState::Running}, TState::Orphaned);
    }
  }
  // Released before the end is told, so that WaitFor returns only once the object is gone.
  if (Release) delete Self;
  {
    std::lock_guard Lock(Sy.M);
    if (Release)
      C->Move({TState::Orphaned}, TState::Released);
    else
      C->Move({TState::Running, TState::Joining, TState::Orphaned}, TState::Finished);
  }
  Sy.Cv.notify_all();
}

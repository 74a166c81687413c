// The UI-thread call queue, Synchronize and CheckSynchronize, and TThread on std::thread.
#include "platform/Threads.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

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
struct TThread::State {
  std::thread Handle;
  std::thread::id StdId;
  long Tid = 0;
  TThreadPriority Priority = tpNormal;
  bool Started = false;
  bool Running = false;  // its host thread exists and its tid is ours
  bool Finished = false; // OnTerminate ran; the object is no longer touched (and released if asked)
  bool OnTerminateRunning = false;
  bool Deleting = false; // the destructor waits: never release the object from the thread
  bool Gone = false;     // the object is gone or going without waiting: never touch it again
  std::exception_ptr Fatal;
  std::atomic<bool> Terminated{false};
};

TThread::TThread(bool CreateSuspended)
    : FState(std::make_shared<State>()), FCreateSuspended(CreateSuspended) {}

void TThread::AfterConstruction() {
  if (!FCreateSuspended) Resume();
}

TThread::~TThread() {
  std::shared_ptr<State> S = FState;
  TSync& Sy = Sync();
  std::unique_lock Lock(Sy.M);
  if (!S->Started) return;
  const bool OwnThread = std::this_thread::get_id() == S->StdId;
  // Released by the thread itself, or deleted from its own OnTerminate handler: the thread must not
  // touch the object any more, and waiting here would wait for ourselves.
  if (OwnThread || (S->OnTerminateRunning && IsMainThread())) {
    S->Gone = true;
    if (S->Handle.joinable()) S->Handle.detach();
    return;
  }
  S->Deleting = true;
  // A destructor cannot pass on what a UI-thread call raised meanwhile; the application's handler,
  // when set, already saw it.
  WaitPumping(Lock, /*KeepErrors=*/false, [&] { return S->Finished; });
  Lock.unlock();
  if (S->Handle.joinable()) S->Handle.join();
}

void TThread::Resume() {
  std::lock_guard Lock(Sync().M);
  if (FState->Started) return;
  // Run takes the same lock first, so it sees Handle assigned.
  FState->Handle = std::thread(&TThread::Run, FState, this);
  FState->Started = true;
}

void TThread::Terminate() {
  FState->Terminated = true;
}

bool TThread::Terminated() const {
  return FState->Terminated;
}

void TThread::WaitFor() {
  // Copy the state first: a self-releasing thread may delete this object while we wait.
  std::shared_ptr<State> S = FState;
  TSync& Sy = Sync();
  std::unique_lock Lock(Sy.M);
  if (!S->Started || std::this_thread::get_id() == S->StdId) return;
  WaitPumping(Lock, /*KeepErrors=*/true, [&] { return S->Finished; });
}

bool TThread::Finished() const {
  std::lock_guard Lock(Sync().M);
  return FState->Finished;
}

TThreadPriority TThread::Priority() const {
  std::lock_guard Lock(Sync().M);
  return FState->Priority;
}

void TThread::SetPriority(TThreadPriority Value) {
  std::lock_guard Lock(Sync().M);
  FState->Priority = Value;
  if (FState->Running) ApplyNice(FState->Tid, Value);
}

std::exception_ptr TThread::FatalException() const {
  std::lock_guard Lock(Sync().M);
  return FState->Fatal;
}

long TThread::ThreadId() const {
  std::lock_guard Lock(Sync().M);
  return FState->Tid;
}

void TThread::Run(std::shared_ptr<State> S, TThread* Self) {
  TSync& Sy = Sync();
  {
    std::lock_guard Lock(Sy.M);
    S->StdId = std::this_thread::get_id();
    S->Tid = static_cast<long>(gettid());
    S->Running = true;
    // Before Execute, so the thread runs at its priority from its first instruction of work.
    ApplyNice(S->Tid, S->Priority);
  }
  bool Abandoned = false;
  {
    // Destroyed before its body began: the derived parts are gone, Execute must not run.
    std::lock_guard Lock(Sy.M);
    Abandoned = S->Deleting || S->Gone;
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
    S->Fatal = Fatal;
    // A copy: the handler may delete the object, and with it the member.
    if (!S->Gone) OnTerminate = Self->FOnTerminate;
  }
  if (OnTerminate) {
    std::function<void()> Call = [&] {
      {
        std::lock_guard Lock(Sy.M);
        S->OnTerminateRunning = true;
      }
      struct TClear {
        State& St;
        std::mutex& M;
        ~TClear() {
          std::lock_guard Lock(M);
          St.OnTerminateRunning = false;
        }
      } Clear{*S, Sy.M};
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
    if (!S->Gone && !S->Deleting && Self->FFreeOnTerminate) {
      Release = true;
      // The destructor runs on this thread; a joinable handle would end the process.
      S->Handle.detach();
    }
  }
  // Released before Finished is set, so that WaitFor returns only once the object is gone.
  if (Release) delete Self;
  {
    std::lock_guard Lock(Sy.M);
    S->Finished = true;
    S->Running = false;
  }
  Sy.Cv.notify_all();
}

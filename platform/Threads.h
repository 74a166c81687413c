// Threads with a UI-thread call queue: TThread, Synchronize and CheckSynchronize.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Types.h"

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

// The processors this process may run on (its affinity mask), at least 1.
unsigned UsableProcessors();

// The blocks this thread has read from storage so far (not from the page cache).
std::uint64_t ThisThreadBlockReads();

// The UI thread is the thread that started the process (main). True when called on it.
bool IsMainThread();

// Runs the UI-thread calls that are waiting, waiting up to TimeoutMs for the first; true when it ran
// any. Call it on the UI thread only.
bool CheckSynchronize(int TimeoutMs = 0);

// The window layer sets this to wake its event loop whenever a call is queued. nullptr clears it.
void SetWakeMainThread(std::function<void()> Wake);

// Runs Call on the UI thread and waits for it; an exception raised there is raised again here.
// On the UI thread itself it runs the call at once.
void Synchronize(const std::function<void()>& Call);

// Handler for exceptions that escape a UI-thread call nobody waits for (an OnTerminate handler).
// The window layer shows them; without it they are rethrown to the caller of CheckSynchronize.
using TExceptionHandler = std::function<void(std::exception_ptr)>;
void SetApplicationExceptionHandler(TExceptionHandler Handler);

// A thread object, a small state machine. The states, and the moves out of each:
//   Suspended     made with CreateSuspended true. Resume -> Running.
//   Constructing  made with CreateSuspended false: it starts once construction is complete, never from
//                 the base constructor, where Execute would run on a half-built object. The most-derived
//                 constructor must end with AfterConstruction(). AfterConstruction or Resume -> Running.
//                 Destroyed or waited for in this state, the thread aborts the process with a message:
//                 it would otherwise never start. A constructor that throws is let through.
//   Running       the host thread runs Execute, then queues OnTerminate for the UI thread.
//                 -> Ending, Joining, Orphaned (also when it releases itself), Finished.
//   Ending        OnTerminate runs on the UI thread. -> Running once it returns; -> Joining, Orphaned.
//   Joining       the destructor waits for the end: Execute is skipped if it had not begun, OnTerminate
//                 still runs, the object is not released. -> Finished.
//   Orphaned      the object went without waiting (deleted on its own thread, or from its own
//                 OnTerminate); the thread never touches it again. -> Finished, Released.
//   Finished      Execute returned and OnTerminate ran; the thread no longer touches the object.
//   Released      FreeOnTerminate: the thread deleted the object at its end.
// Members:
// - Resume: Suspended or Constructing -> Running; does nothing in any other state.
// - Terminate: any state; sets the flag that Execute polls through Terminated().
// - WaitFor: returns at once when Suspended or on the thread itself, else once Finished or Released
//   (after OnTerminate has run). On the UI thread it keeps running queued UI-thread calls meanwhile.
//   It never touches a released object.
// - Finished: true once Finished (or Released).
// - An exception escaping Execute is caught and kept (FatalException); it never ends the process.
// - Priority may be set in any state; on a running thread it applies at once (per-thread nice value:
//   tpIdle 19 .. tpTimeCritical -15). Without the privilege to raise it, the value is kept and read back.
class TThread : public TObject {
public:
  explicit TThread(bool CreateSuspended);
  // Waits for a running thread to end. A thread with FreeOnTerminate deletes itself; do not delete it.
  ~TThread() override;

  void Resume();
  void Terminate();
  bool Terminated() const;
  void WaitFor();
  bool Finished() const;

  TNotifyEvent OnTerminate() const { return FOnTerminate; }
  void SetOnTerminate(TNotifyEvent Handler) { FOnTerminate = std::move(Handler); }
  bool FreeOnTerminate() const { return FFreeOnTerminate; }
  void SetFreeOnTerminate(bool Value) { FFreeOnTerminate = Value; }
  TThreadPriority Priority() const;
  void SetPriority(TThreadPriority Value);
  // The exception that escaped Execute, if any.
  std::exception_ptr FatalException() const;
  // The host thread id (gettid) once running, else 0.
  long ThreadId() const;

  // Runs Call on the UI thread and waits, as the free function does.
  void Synchronize(const std::function<void()>& Call) { ::Synchronize(Call); }

protected:
  virtual void Execute() = 0;
  void AfterConstruction();

private:
  enum class TState { Suspended, Constructing, Running, Ending, Joining, Orphaned, Finished, Released };
  // What the object and its host thread share; it outlives the object when the thread releases it.
  struct TControl;
  static void Run(std::shared_ptr<TControl> C, TThread* Self);
  std::shared_ptr<TControl> FControl;
  TNotifyEvent FOnTerminate;
  bool FFreeOnTerminate = false;
};

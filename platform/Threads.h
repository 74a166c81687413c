// Threads with a UI-thread call queue: TThread, Synchronize and CheckSynchronize.
#pragma once

#include <functional>
#include <memory>

#include "platform/Types.h"

enum TThreadPriority { tpIdle, tpLowest, tpLower, tpNormal, tpHigher, tpHighest, tpTimeCritical };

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

// A thread object. States: Created (suspended) -> Running (Resume) -> Finished (Execute returned,
// OnTerminate ran on the UI thread) -> Released (FreeOnTerminate only; the object deletes itself).
// - With CreateSuspended false the thread starts once construction is complete: the most-derived
//   constructor must end with AfterConstruction(), which starts it (never the base constructor).
// - Resume: Created -> Running; does nothing in any other state.
// - Terminate: any state; sets the flag that Execute polls through Terminated().
// - WaitFor: Running or Finished; returns after OnTerminate has run. On the UI thread it keeps
//   running queued UI-thread calls meanwhile. It never touches a released object.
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
  struct State;
  static void Run(std::shared_ptr<State> S, TThread* Self);
  std::shared_ptr<State> FState;
  TNotifyEvent FOnTerminate;
  bool FFreeOnTerminate = false;
  bool FCreateSuspended;
};

// TFlushBehind: copies one after another, each one's flush running on a background thread while the
// next one copies.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "components/Copyfile.h"

// The pipeline of a fill: copy N's data (TcopyFile with FlushBehind on), then HandOver its pending
// flush, which first settles N-1 and then starts flushing N. A copy counts only when it is settled
// with 0. At most one flush is in flight; one thread serves the object's whole life, started by the
// first hand-over. Every call is made from one thread, the owner's; the settle handlers run there.
// A flush runs on the thread only after one took longer than QuickFlush; quicker ones (a file system
// that keeps its data in memory) cost less than waking a thread, so they run at once in HandOver,
// and the file is closed before the next copy as without flush behind. They are still settled at
// the next HandOver or Settle, in the same order.
class TFlushBehind {
public:
  // Called with the flush's outcome: 0 once the copy's data is on the medium, else its error number.
  using TSettleEvent = std::function<void(TOSError Result)>;

  TFlushBehind() = default;
  // Completes a flush still in flight, without settling it, and ends the thread.
  ~TFlushBehind();
  TFlushBehind(const TFlushBehind&) = delete;
  TFlushBehind& operator=(const TFlushBehind&) = delete;

  // Settles the copy in flight, if any, then starts flushing Flush; OnSettled runs for it at the
  // next HandOver or Settle. Nothing pending in Flush settles with 0 as well. Should the handler of
  // the previous copy raise, Flush is still completed, but never settled.
  void HandOver(TPendingFlush Flush, TSettleEvent OnSettled);
  // Waits for the flush in flight, if any, and settles it. Returns at once when that flush is done.
  void Settle();
  bool InFlight() const { return FInFlight; }
  // Flushes at least this long send the next one to the thread (default 1 ms; zero: always there).
  void SetQuickFlush(std::chrono::steady_clock::duration Value) { FQuickFlush = Value; }

private:
  void Run();

  std::mutex FLock;
  std::condition_variable FWorkReady;
  std::condition_variable FWorkDone;
  // Guarded by FLock. FResult and FTook are also where a flush run in HandOver waits to be settled.
  TPendingFlush FWork;
  bool FHasWork = false;
  bool FDone = false;
  bool FStop = false;
  TOSError FResult = 0;
  std::chrono::steady_clock::duration FTook{};
  // The owner's thread alone.
  bool FInFlight = false;
  std::chrono::steady_clock::duration FQuickFlush = std::chrono::milliseconds(1);
  // The last flush took QuickFlush or longer: the next one goes to the thread.
  bool FSlow = false;
  TSettleEvent FOnSettled;
  std::thread FThread;
};

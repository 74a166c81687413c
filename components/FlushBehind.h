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
// Given to the copier as its write-back starter, the thread also starts the write-back of the copy
// being written, so that the copying thread does not submit that I/O itself; this too only once
// flushes have proved slow.
class TFlushBehind : public TWriteBackStarter {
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
  // The write-back starter's part, for the copier.
  void Start(const TFile& Destination) override;
  // Flushes at least this long send the next one, and the write-back starts until then, to the
  // thread (default 100 us, well above a flush that has nothing to write; zero: always there).
  void SetQuickFlush(std::chrono::steady_clock::duration Value) { FQuickFlush = Value; }

private:
  void Run();
  bool GoesBehind() const { return FSlow || FQuickFlush <= std::chrono::steady_clock::duration::zero(); }
  // False when no thread could be had.
  bool ThreadStarted();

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
  // A write-back start asked of the thread, through a handle of its own.
  TFile FWriteBack;
  // The owner's thread alone.
  bool FInFlight = false;
  std::chrono::steady_clock::duration FQuickFlush = std::chrono::microseconds(100);
  // The last flush took QuickFlush or longer: the next one goes to the thread.
  bool FSlow = false;
  TSettleEvent FOnSettled;
  std::thread FThread;
};

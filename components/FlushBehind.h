// TFlushBehind: copies one after another, their flushes running on a background thread while the
// next ones copy.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "components/Copyfile.h"

// The pipeline of a fill: copy N's data (TcopyFile with FlushBehind on), then HandOver its pending
// flush, which settles the earlier copies whose flushes are done and starts flushing N. A copy
// counts only when it is settled with 0, and copies settle in the order they were handed over.
// At most MaxInFlight copies are handed over and not yet settled: a hand-over beyond that waits for
// the oldest. So the copying never waits on one flush while the disk is slow to answer it; the
// thread flushes the copies one after another, in order. One thread serves the object's whole life,
// started by the first copy sent to it. Every call is made from one thread, the owner's; the settle
// handlers run there.
// A flush runs on the thread only after one took longer than QuickFlush; quicker ones (a file system
// that keeps its data in memory) cost less than waking a thread, so while nothing is in flight they
// run at once in HandOver, and the file is closed before the next copy as without flush behind.
// They are still settled at the next HandOver or Settle, in the same order.
// Given to the copier as its write-back starter, the thread also starts the write-back of the copy
// being written, so that the copying thread does not submit that I/O itself; this too only once
// flushes have proved slow.
class TFlushBehind : public TWriteBackStarter {
public:
  // Called with the flush's outcome: 0 once the copy's data is on the medium, else its error number.
  using TSettleEvent = std::function<void(TOSError Result)>;
  // The same outcome with the errno, the call and the side that gave a failure.
  using TSettleErrorEvent = std::function<void(const TSysError& Result)>;

  TFlushBehind() = default;
  // Completes the flushes still in flight, without settling them, and ends the thread.
  ~TFlushBehind();
  TFlushBehind(const TFlushBehind&) = delete;
  TFlushBehind& operator=(const TFlushBehind&) = delete;

  // Settles the copies whose flushes are done (and the oldest, when MaxInFlight are in flight), then
  // starts flushing Flush; OnSettled runs for it at a later HandOver or Settle. Nothing pending in
  // Flush settles with 0 as well. Should a handler raise, Flush is still completed, but never
  // settled; the copies after the one whose handler raised stay in flight.
  void HandOver(TPendingFlush Flush, TSettleEvent OnSettled);
  void HandOver(TPendingFlush Flush, TSettleErrorEvent OnSettled);
  // Waits for every flush in flight and settles them all, in order.
  void Settle();
  bool InFlight() const { return !FHandlers.empty(); }
  // At least 1 (default 8).
  void SetMaxInFlight(std::size_t Value) { FMaxInFlight = Value < 1 ? 1 : Value; }
  // Ours: with Grouped on, the thread flushes all the copies waiting for it with one flush of their
  // file system, which a journalling file system commits at once; where that reports an error, each
  // copy is flushed on its own, to tell which failed. Every copy of a group stays open until the
  // group's flush is done, since a closed file's write-back error may be forgotten with its inode.
  // Only for copies on one file system whose flush reaches the medium (a kernel file system on a
  // block device); grouped flushes always go to the thread, which gathers up to half of MaxInFlight
  // of them for a moment before it flushes, or fewer at once when the owner waits for one.
  void SetGrouped(bool Value) { FGrouped = Value; }
  // The write-back starter's part, for the copier.
  void Start(const TFile& Destination) override;
  // Flushes at least this long send the next one, and the write-back starts until then, to the
  // thread (default 100 us, well above a flush that has nothing to write; zero: always there).
  void SetQuickFlush(std::chrono::steady_clock::duration Value) { FQuickFlush = Value; }

private:
  struct TOutcome {
    TSysError Result;
    std::chrono::steady_clock::duration Took;
  };
  // One copy's own flush, with how long it took (what tells a slow medium).
  static TOutcome CompleteTimed(TPendingFlush& Flush);

  void Run();
  bool GoesBehind() const {
    return FGrouped || FSlow || FQuickFlush <= std::chrono::steady_clock::duration::zero();
  }
  // False when no thread could be had.
  bool ThreadStarted();
  // Settles the oldest copy in flight, waiting for its flush when Wait, else only when it is done.
  // False when it was not done and not waited for.
  bool SettleOldest(bool Wait);
  // One flush of the file system for every copy of Group, in order; each copy is closed after it.
  std::vector<TOutcome> FlushGroup(std::deque<TPendingFlush>& Group);

  std::mutex FLock;
  std::condition_variable FWorkReady;
  std::condition_variable FWorkDone;
  // Guarded by FLock: the copies the thread has yet to take, the outcomes of those done in the
  // order they were handed over (a flush run in HandOver leaves its own there too), and the stop.
  std::deque<TPendingFlush> FWaiting;
  std::deque<TOutcome> FDone;
  bool FStop = false;
  // A write-back start asked of the thread, through a handle of its own.
  TFile FWriteBack;
  // The owner's thread alone: one handler for each copy in flight, oldest first.
  std::deque<TSettleErrorEvent> FHandlers;
  std::size_t FMaxInFlight = 8;
  std::chrono::steady_clock::duration FQuickFlush = std::chrono::microseconds(100);
  // The last flush settled took QuickFlush or longer: the next ones go to the thread.
  bool FSlow = false;
  bool FGrouped = false;
  // Guarded by FLock: the owner waits for an outcome, so the group being gathered must go.
  bool FOwnerWaits = false;
  std::thread FThread;
};

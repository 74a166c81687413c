// TFlushBehind: one background thread flushes the last copies while the caller copies the next.
#include "components/FlushBehind.h"

#include <system_error>
#include <utility>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// How long the thread waits for a group to fill: short beside a disk's flush of the file system.
constexpr std::chrono::milliseconds kGroupGathering{20};

} // namespace

TFlushBehind::TOutcome TFlushBehind::CompleteTimed(TPendingFlush& Flush) {
  const Clock::time_point Begin = Clock::now();
  TSysError Result = Flush.Complete();
  return {Result, Clock::now() - Begin};
}

TFlushBehind::~TFlushBehind() {
  if (!FThread.joinable()) return;
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    FStop = true;
  }
  FWorkReady.notify_one();
  // The thread completes every flush it was given before it looks at FStop.
  FThread.join();
}

void TFlushBehind::HandOver(TPendingFlush Flush, TSettleEvent OnSettled) {
  HandOver(std::move(Flush), TSettleErrorEvent([OnSettled = std::move(OnSettled)](const TSysError& Result) {
             if (OnSettled) OnSettled(Result.Number);
           }));
}

void TFlushBehind::HandOver(TPendingFlush Flush, TSettleErrorEvent OnSettled) {
  // Whatever is done is settled; while the pipeline is full, the oldest is waited for.
  while (!FHandlers.empty() && SettleOldest(FHandlers.size() >= FMaxInFlight)) {
  }
  // Slow flushes are what the thread is for; it starts with the first one. A quick one runs here
  // only with nothing in flight, so that outcomes still arrive in order.
  if ((FHandlers.empty() && !GoesBehind()) || !ThreadStarted()) {
    const TOutcome Outcome = CompleteTimed(Flush);
    FHandlers.push_back(std::move(OnSettled));
    const std::lock_guard<std::mutex> Guard(FLock);
    FDone.push_back(Outcome);
    return;
  }
  FHandlers.push_back(std::move(OnSettled));
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    FWaiting.push_back(std::move(Flush));
  }
  FWorkReady.notify_one();
}

bool TFlushBehind::SettleOldest(bool Wait) {
  TOutcome Outcome;
  {
    std::unique_lock<std::mutex> Lock(FLock);
    if (Wait && FDone.empty()) {
      // The owner waits: a group the thread is gathering goes now.
      FOwnerWaits = true;
      FWorkReady.notify_one();
      FWorkDone.wait(Lock, [this] { return !FDone.empty(); });
    }
    if (FDone.empty()) return false;
    Outcome = FDone.front();
    FDone.pop_front();
  }
  FSlow = Outcome.Took >= FQuickFlush;
  // Taken off before the handler runs, so a handler that raises leaves nothing to settle twice.
  const TSettleErrorEvent OnSettled = std::move(FHandlers.front());
  FHandlers.pop_front();
  if (OnSettled) OnSettled(Outcome.Result);
  return true;
}

void TFlushBehind::Settle() {
  while (!FHandlers.empty())
    SettleOldest(true);
}

void TFlushBehind::Start(const TFile& Destination) {
  TFile Handle;
  if (GoesBehind() && ThreadStarted()) Handle = Destination.Duplicate();
  if (!Handle.IsOpen()) {
    Destination.StartWriteBack();
    return;
  }
  TFile Replaced; // closed once the lock is let go
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    // A start still waiting is replaced: the new one covers all that is written by then.
    Replaced = std::exchange(FWriteBack, std::move(Handle));
  }
  FWorkReady.notify_one();
}

bool TFlushBehind::ThreadStarted() {
  if (FThread.joinable()) return true;
  try {
    FThread = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to be had: everything runs here, as safe, only slower.
    return false;
  }
  return true;
}

void TFlushBehind::Run() {
  std::unique_lock<std::mutex> Lock(FLock);
  for (;;) {
    FWorkReady.wait(Lock, [this] { return FWriteBack.IsOpen() || !FWaiting.empty() || FStop; });
    if (FWriteBack.IsOpen()) {
      TFile Handle = std::move(FWriteBack);
      Lock.unlock();
      Handle.StartWriteBack();
      // The write-back's own handle: the copy's flush tells what reached the medium.
      (void)Handle.Close();
      Lock.lock();
      continue;
    }
    if (FWaiting.empty()) return;
    if (FGrouped) {
      // A group of one costs more than the copy's own flush: give the copying a moment to add to it,
      // unless the owner is waiting for it.
      FWorkReady.wait_for(Lock, kGroupGathering,
                          [this] { return FWaiting.size() >= FMaxInFlight / 2 || FOwnerWaits || FStop; });
      FOwnerWaits = false;
      std::deque<TPendingFlush> Group = std::move(FWaiting);
      FWaiting.clear();
      Lock.unlock();
      const std::vector<TOutcome> Outcomes = FlushGroup(Group);
      Lock.lock();
      FDone.insert(FDone.end(), Outcomes.begin(), Outcomes.end());
      FWorkDone.notify_one();
      continue;
    }
    TPendingFlush Work = std::move(FWaiting.front());
    FWaiting.pop_front();
    Lock.unlock();
    const TOutcome Outcome = CompleteTimed(Work);
    Lock.lock();
    FDone.push_back(Outcome);
    FWorkDone.notify_one();
  }
}

std::vector<TFlushBehind::TOutcome> TFlushBehind::FlushGroup(std::deque<TPendingFlush>& Group) {
  const Clock::time_point Begin = Clock::now();
  // The oldest copy's handle reports every write-back error of the file system since it was opened,
  // and so those of the whole group.
  const bool AllDurable = !Group.front().FlushFileSystem().Failed();
  std::vector<TOutcome> Outcomes;
  Outcomes.reserve(Group.size());
  for (TPendingFlush& Flush : Group) {
    TSysError Result = AllDurable ? Flush.Close() : Flush.Complete();
    Outcomes.push_back({Result, Clock::now() - Begin});
  }
  return Outcomes;
}

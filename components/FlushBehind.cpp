// TFlushBehind: one background thread flushes the last copy while the caller copies the next.
#include "components/FlushBehind.h"

#include <system_error>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Completes Flush and says how long that took.
TOSError Timed(TPendingFlush& Flush, Clock::duration& Took) {
  const Clock::time_point Start = Clock::now();
  const TOSError Result = Flush.Complete();
  Took = Clock::now() - Start;
  return Result;
}

} // namespace

TFlushBehind::~TFlushBehind() {
  if (!FThread.joinable()) return;
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    FStop = true;
  }
  FWorkReady.notify_one();
  // The thread completes a flush it was given before it looks at FStop.
  FThread.join();
}

void TFlushBehind::HandOver(TPendingFlush Flush, TSettleEvent OnSettled) {
  Settle();
  FOnSettled = std::move(OnSettled);
  FInFlight = true;
  // Slow flushes are what the thread is for; it starts with the first one.
  if (!GoesBehind() || !ThreadStarted()) {
    Clock::duration Took{};
    const TOSError Result = Timed(Flush, Took);
    const std::lock_guard<std::mutex> Guard(FLock);
    FResult = Result;
    FTook = Took;
    FDone = true;
    return;
  }
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    FWork = std::move(Flush);
    FHasWork = true;
    FDone = false;
  }
  FWorkReady.notify_one();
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

void TFlushBehind::Settle() {
  if (!FInFlight) return;
  TOSError Result;
  Clock::duration Took{};
  {
    std::unique_lock<std::mutex> Lock(FLock);
    if (FHasWork) {
      // The thread has not woken for it yet: the flush runs here rather than waiting for it, and it
      // is still done before it is settled.
      TPendingFlush Work = std::move(FWork);
      FHasWork = false;
      Lock.unlock();
      Result = Timed(Work, Took);
    } else {
      // Done already when it ran in HandOver.
      FWorkDone.wait(Lock, [this] { return FDone; });
      Result = FResult;
      Took = FTook;
      FDone = false;
    }
  }
  FSlow = Took >= FQuickFlush;
  // Cleared before the handler runs, so a handler that raises leaves nothing to settle twice.
  FInFlight = false;
  const TSettleEvent OnSettled = std::exchange(FOnSettled, nullptr);
  if (OnSettled) OnSettled(Result);
}

void TFlushBehind::Run() {
  std::unique_lock<std::mutex> Lock(FLock);
  for (;;) {
    FWorkReady.wait(Lock, [this] { return FWriteBack.IsOpen() || FHasWork || FStop; });
    if (FWriteBack.IsOpen()) {
      TFile Handle = std::move(FWriteBack);
      Lock.unlock();
      Handle.StartWriteBack();
      Handle.Close();
      Lock.lock();
      continue;
    }
    if (!FHasWork) return;
    TPendingFlush Work = std::move(FWork);
    FHasWork = false;
    Lock.unlock();
    Clock::duration Took{};
    const TOSError Result = Timed(Work, Took);
    Lock.lock();
    FResult = Result;
    FTook = Took;
    FDone = true;
    FWorkDone.notify_one();
  }
}

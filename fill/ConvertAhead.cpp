// The encoders' pool and the outputs waiting for the writer.
#include "fill/ConvertAhead.h"

#include <algorithm>

// Converts sources on a pool of worker threads and hands each outcome back by ticket. Submit files
// a job and queues its ticket, Work takes tickets in order and converts with the lock released,
// and Take waits for the end and removes the job. FLock guards the jobs, the queue and the bytes
// counted in FHeld. Submit doesn't check the bound, so the caller has to ask HasRoom first.
TConvertAhead::TConvertAhead(const TConvertModule& Module, unsigned Workers, std::int64_t MemoryBound,
                             TCopyTagAsk Ask)
    : FConverter(Module, Ask), FBound(MemoryBound) {
  for (unsigned I = 0; I < std::max(Workers, 1u); ++I)
    FThreads.emplace_back([this] { Work(); });
}

TConvertAhead::~TConvertAhead() {
  // Stop has to empty the queue first: a worker returns only once the queue is empty, so closing
  // alone would still convert everything queued.
  Stop();
  {
    const std::lock_guard Hold(FLock);
    FClosing = true;
  }
  FWake.notify_all();
  for (std::thread& Thread : FThreads)
    Thread.join();
}

bool TConvertAhead::HasRoom(std::int64_t Forecast) const {
  const std::lock_guard Hold(FLock);
  // With a bound of 100 and 60 held, a forecast of 40 fits and 41 does not.
  return FHeld == 0 || FHeld + Forecast <= FBound;
}

std::uint64_t TConvertAhead::Submit(const std::string& Path, int Kbps, const TTags& Tags,
                                    std::int64_t Forecast) {
  std::uint64_t Ticket = 0;
  {
    const std::lock_guard Hold(FLock);
    Ticket = FNext++;
    TJob& Job = FJobs[Ticket];
    Job.Path = Path;
    Job.Kbps = Kbps;
    Job.Tags = Tags;
    Job.Held = Forecast;
    FHeld += Forecast;
    // After Stop the job never reaches the queue, but it keeps its entry and its forecast, so Take
    // returns at once and its subtraction still balances.
    if (FStopping) {
      Job.Ended = true;
      Job.Out.Stopped = true;
      return Ticket;
    }
    FQueue.push_back(Ticket);
  }
  FWake.notify_one();
  return Ticket;
}

bool TConvertAhead::Done(std::uint64_t Ticket) const {
  const std::lock_guard Hold(FLock);
  const auto Job = FJobs.find(Ticket);
  // A ticket that is unknown or already taken counts as ended, so that polling it cannot go on
  // forever.
  return Job == FJobs.end() || Job->second.Ended;
}

TConvertOut TConvertAhead::Take(std::uint64_t Ticket) {
  std::unique_lock Hold(FLock);
  const auto Job = FJobs.find(Ticket);
  if (Job == FJobs.end()) {
    TConvertOut None;
    None.Reason = "no such conversion";
    return None;
  }
  FEnded.wait(Hold, [&Job] { return Job->second.Ended; });
  TConvertOut Out = std::move(Job->second.Out);
  FHeld -= Job->second.Held;
  FJobs.erase(Job);
  return Out;
}

void TConvertAhead::Stop() {
  {
    const std::lock_guard Hold(FLock);
    FStopping = true;
    // No worker will see these tickets again, so they are ended here; otherwise Take would wait
    // for them without end.
    for (const std::uint64_t Ticket : FQueue) {
      TJob& Job = FJobs[Ticket];
      Job.Ended = true;
      Job.Out.Stopped = true;
    }
    FQueue.clear();
  }
  FEnded.notify_all();
}

void TConvertAhead::Work() {
  std::unique_lock Hold(FLock);
  for (;;) {
    FWake.wait(Hold, [this] { return FClosing || !FQueue.empty(); });
    if (FQueue.empty()) return;
    const std::uint64_t Ticket = FQueue.front();
    FQueue.pop_front();
    // The job's own fields stay where they are while it runs: the map holds it until it is taken,
    // which waits for its end.
    TJob& Job = FJobs[Ticket];
    Hold.unlock();
    std::int64_t Reported = 0;
    TConvertOut Out = FConverter.Convert(
        Job.Path, Job.Kbps, Job.Tags, [this] { return FStopping.load(); },
        [this, &Reported](std::int64_t Frames) {
          // Frames is the job's running total, so only its growth is added: reports of 8192 and
          // then 16384 add 8192 twice.
          FFrames += Frames - Reported;
          Reported = Frames;
        });
    Hold.lock();
    // What it made replaces its forecast in the bound.
    FHeld += static_cast<std::int64_t>(Out.Bytes.size()) - Job.Held;
    Job.Held = static_cast<std::int64_t>(Out.Bytes.size());
    Job.Out = std::move(Out);
    Job.Ended = true;
    FEnded.notify_all();
  }
}

// Conversions run ahead of the one thread that writes the target: each on a worker thread with its
// own converter, its output waiting in memory, within a bound, until the writer takes it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fill/Converter.h"

class TConvertAhead {
public:
  // Workers threads (at least 1) share MemoryBound bytes: what each job in flight is foreseen to make,
  // and each output waiting, count against it until taken.
  TConvertAhead(const TConvertModule& Module, unsigned Workers, std::int64_t MemoryBound,
                TCopyTagAsk Ask = {});
  // Stops the jobs and ends the threads; outputs not taken are dropped.
  ~TConvertAhead();
  TConvertAhead(const TConvertAhead&) = delete;
  TConvertAhead& operator=(const TConvertAhead&) = delete;

  // Room for one more job foreseen at Forecast bytes: always when nothing is held, so that a job
  // larger than the bound still runs, alone.
  bool HasRoom(std::int64_t Forecast) const;
  // Queues the conversion of Path (a Windows path) at Kbps carrying Tags; the ticket takes it.
  std::uint64_t Submit(const std::string& Path, int Kbps, const TTags& Tags, std::int64_t Forecast);
  // Whether the job of Ticket has ended (its outcome waits to be taken).
  bool Done(std::uint64_t Ticket) const;
  // Waits for the job of Ticket and hands over its outcome; its memory is the caller's from now on.
  TConvertOut Take(std::uint64_t Ticket);
  // Every job not yet ended stops: the running ones at their next block, the queued ones at once;
  // each ends Stopped.
  void Stop();
  // The source frames decoded so far by every job, taken or not, for progress.
  std::int64_t FramesDecoded() const { return FFrames.load(); }

private:
  struct TJob {
    std::string Path;
    int Kbps = 0;
    TTags Tags;
    std::int64_t Held = 0; // the forecast, then the output's size once ended
    bool Ended = false;
    TConvertOut Out;
  };
  void Work();

  TConverter FConverter;
  const std::int64_t FBound;
  mutable std::mutex FLock;
  std::condition_variable FWake;  // a job queued, or the end
  std::condition_variable FEnded; // a job ended
  std::deque<std::uint64_t> FQueue;
  std::map<std::uint64_t, TJob> FJobs;
  std::uint64_t FNext = 1;
  std::int64_t FHeld = 0;
  std::atomic<bool> FStopping{false}; // asked by the running jobs between blocks
  bool FClosing = false;
  std::atomic<std::int64_t> FFrames{0};
  std::vector<std::thread> FThreads;
};

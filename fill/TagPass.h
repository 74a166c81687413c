// The tag pass: the tags of every candidate, from the cache where it holds the file as it is now, the
// others read on a pool of readers, the cache then brought up to date.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fill/CandidateList.h"
#include "fill/TagCache.h"

struct TTagPassOptions {
  // The cache's folder in Windows form (TagCacheFolder()); "" reads every file and keeps nothing.
  std::string CacheFolder;
  // The tag module's host path; "" looks in TTagModule::DefaultPlaces().
  std::string ModulePath;
  // Readers at once; 0: one for each processor this process may use.
  unsigned Readers = 0;
  // Days since 1970 for the entries' last use; 0: today.
  std::uint32_t Today = 0;
  // Files read so far of those to read, on the caller's thread: at the start, every so often, and at
  // the end. Not called when the cache holds every candidate.
  std::function<void(int Read, int ToRead)> OnProgress;
  // Asked on the caller's thread while the readers work; true stops them after their current file.
  std::function<bool()> Stopped;
};

// Each candidate's tags, by the candidate's index in the list the pass was given.
class TCandidateTags {
public:
  int Count() const { return static_cast<int>(FWhere.size()); }
  // False for a candidate the pass never reached (it was stopped).
  bool Known(int Candidate) const { return FWhere.at(static_cast<std::size_t>(Candidate)) != kUnknown; }
  // Its tags, or why they could not be read; the texts live as long as this object.
  TTagView Tags(int Candidate) const;

private:
  friend class TTagPass;
  static constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::min();
  std::shared_ptr<const TTagCacheImage> FImage;
  std::vector<TTagRead> FOwn;       // read by this pass, or refused before any read
  std::vector<std::int64_t> FWhere; // >= 0: a record of FImage; else -1 - an index of FOwn
};

struct TTagPassOutcome {
  TCandidateTags Tags;
  int FromCache = 0; // candidates answered by the cache
  int Read = 0;      // files the readers read (each file once, however many candidates name it)
  int Failed = 0;    // candidates whose tags could not be read, from the cache or now
  bool Stopped = false;
  // What went wrong around the tags (a damaged cache set aside, a cache not written, no tag module),
  // as text for the fronts.
  std::vector<std::string> Warnings;
};

TTagPassOutcome ReadCandidateTags(const TCandidateList& Candidates, const TTagPassOptions& Options);

// The first stage of a fill: what it will do, as a value, made by the same code for a dry run and a
// real run: what the clearing deletes, what the fill picks from, the budget and the target's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fill/TargetRules.h"
#include "platform/Platform.h"

// One pattern of the clearing ("F:\*.mp3"), and where its listing could not go on.
struct TClearPattern {
  std::string Pattern;
  TWalkFailure Failure;
  // How many of the plan's deletions of this pattern come before that failure.
  std::size_t FailedBefore = 0;
};

// A file the clearing deletes: where it lies below the target's root, and what it is.
struct TPlannedDeletion {
  TTargetFile File;
  std::size_t Pattern = 0; // index into TFillPlan::Patterns: the first pattern that matched it
};

struct TFillPlan {
  std::string Root; // the target's root, "F:\"
  std::vector<TClearPattern> Patterns;
  std::vector<TPlannedDeletion> Deletions; // each file once, in the order the clearing deletes them
  std::int64_t DeletionBytes = 0;
  int Candidates = 0;
  std::int64_t CandidateBytes = 0;
  std::int64_t Budget = 0;
  std::string FileSystemType;
  TTargetRules Rules;
  // The free space as the fill will find it: what is free now and what the clearing frees.
  TFreeSpace Room;
  // The target's flushes reach its medium with one flush of its file system for many copies.
  bool GroupedFlushes = false;
  std::uint64_t Seed = 0;
  // Fresh picks: the round the fill picks in (0 when they are off) and how many candidates are new to it.
  int FreshRound = 0;
  int FreshCandidates = 0;
};

// What the plan is made from.
struct TPlanInputs {
  std::string Letter;            // "F"
  const TStringList* Extensions; // the settings' extensions, in key order
  int Candidates = 0;
  std::int64_t CandidateBytes = 0;
  std::int64_t Budget = 0;
  std::uint64_t Seed = 0;
};

// The clearing's patterns for these extensions, in the order it deletes: one per extension, then
// the temporary files a killed or unplugged run left ("F:\.trovamel-*.part").
std::vector<std::string> ClearPatterns(const std::string& Letter, const TStringList& Extensions);
// Adds up to the room a file of Size takes on a medium with this free-space report's cluster.
std::int64_t ClustersOf(const TFreeSpace& Room, std::int64_t Size);
// Makes the plan, listing the target from its held root; Stop ends the listing between patterns.
TFillPlan PlanFill(const TPlanInputs& Inputs, const TTargetRoot& Root, const std::function<bool()>& Stop);

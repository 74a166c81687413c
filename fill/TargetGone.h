// Whether the target went away (its stick pulled, its driver dead, its mount folder leading elsewhere):
// one answer for the clearing and the landing alike, latched, since what the target held is no longer
// the run's to change once it went.
#pragma once

#include <chrono>

#include "platform/Errors.h"
#include "platform/Volumes.h"

class TTargetGone {
public:
  // Root is the target's held root (not owned). A run whose calls all succeed asks the root at most
  // every AskEvery; 0 asks it at each question.
  explicit TTargetGone(const TTargetRoot& Root,
                       std::chrono::milliseconds AskEvery = std::chrono::milliseconds(0))
      : FRoot(Root), FAskEvery(AskEvery) {}

  // After a call that gave Result (WinError::Success for a question between calls): true once the
  // target is gone, and from then on. A device gone or not ready says so by itself; any other failed
  // call, AskNow, or a while passed since the last ask, asks the held root. An error of a source's
  // side never does: a source whose driver died is that source's failure.
  bool After(const TSysError& Result, bool AskNow = false);
  // Gone, as the last question found it.
  bool Latched() const { return FGone; }

private:
  const TTargetRoot& FRoot;
  std::chrono::milliseconds FAskEvery;
  std::chrono::steady_clock::time_point FAsked; // when the root was last asked
  bool FGone = false;
};

// Whether the target went away, latched.
#include "fill/TargetGone.h"

bool TTargetGone::After(const TSysError& Result, bool AskNow) {
  if (FGone) return true;
  // EIO alone proves nothing: FUSE drivers answer it for ordinary failures too.
  if (Result.Side != TErrorSide::Source &&
      (Result.Number == WinError::DeviceNotConnected || Result.Number == WinError::NotReady))
    return FGone = true;
  // The root's own check costs two calls of the target's driver (on a FUSE stick, two round trips to
  // its daemon): while calls succeed it is made at most every AskEvery.
  const auto Now = std::chrono::steady_clock::now();
  if (!Result.Failed() && !AskNow && Now - FAsked < FAskEvery) return false;
  FAsked = Now;
  return FGone = FRoot.Gone();
}

// An exclusive hold on a lock file of the program's own, waited for a bounded time, for data files that
// two runs at once may rewrite (a cache in the user's folder).
#pragma once

#include <string>

#include "platform/DeviceLock.h"
#include "platform/Errors.h"
#include "platform/UniqueFd.h"

class TFileLock {
public:
  // Takes the lock on the file at WindowsPath, made when missing (never through a link), waiting up to
  // WaitMs for another holder to let go: Taken, Busy once the wait is over, or Failed with Error set.
  TLockState Take(const std::string& WindowsPath, int WaitMs, TSysError& Error);
  bool Held() const { return FHandle.IsOpen(); }
  // Lets go; the lock goes with the object as well.
  void Release() { FHandle.Reset(); }

private:
  TUniqueFd FHandle;
};

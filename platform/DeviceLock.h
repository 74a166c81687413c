// One run per file system: an exclusive hold on a lock file named after the device that holds a
// target, in a folder every user may write to, so that runs through any mount or bind of one file
// system, by any user, exclude each other.
#pragma once

#include <string>

#include "platform/UniqueFd.h"

enum class TLockState {
  Taken,  // held until the lock object goes (or the process ends)
  Busy,   // another holder has it
  Failed, // it could not be taken; Reason() says why
};

class TDeviceLock {
public:
  // Debian keeps it world-writable and sticky (1777), and empties it at each boot.
  static constexpr const char* kFolder = "/run/lock";

  // Takes the lock of the file system that holds WindowsPath: Folder + "/trovamel-MAJ:MIN.lock",
  // created readable and writable by everyone whatever the umask, never through a link.
  TLockState TryLock(const std::string& WindowsPath, const std::string& Folder = kFolder);
  // The lock file's path (once TryLock has named it) and, after Failed, why.
  const std::string& File() const { return FFile; }
  const std::string& Reason() const { return FReason; }

private:
  TLockState Fail(std::string Reason);

  TUniqueFd FHandle;
  std::string FFile;
  std::string FReason;
};

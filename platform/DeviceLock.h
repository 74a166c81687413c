// One run per stick: an exclusive hold on a lock file named after the block device that holds a
// target, in a folder every user may write to, so that runs through any mount or bind of one file
// system, by any user, exclude each other.
#pragma once

#include <optional>
#include <string>

#include "platform/MountDevice.h"
#include "platform/UniqueFd.h"

enum class TLockState {
  Taken,  // held until the lock object goes (or the process ends)
  Busy,   // another holder has it
  Failed, // it could not be taken; Reason() says why
  Rivals, // the block device is mounted by more than one driver (Mount() names them): not taken
};

class TDeviceLock {
public:
  // Debian keeps it world-writable and sticky (1777), and empties it at each boot.
  static constexpr const char* kFolder = "/run/lock";
  // Where the device locks live: kFolder, or the absolute folder $TROVAMEL_LOCK_FOLDER names. A test
  // seam: each test program takes a folder of its own, so that tests whose targets merely share the
  // machine's file system do not refuse each other as one stick; runs that share the variable still
  // exclude each other.
  static std::string Folder();

  // What stands behind WindowsPath (MountDeviceIn on the mounts now, through Mounts where given);
  // nothing where the path cannot be resolved or stat'ed.
  static std::optional<TMountDevice> MountOf(const std::string& WindowsPath, TMountWatch* Mounts = nullptr);
  // Takes the lock of the file system that holds WindowsPath: Folder + "/trovamel-MAJ:MIN.lock",
  // MAJ:MIN the block device behind it (MountDeviceIn), created readable and writable by everyone
  // whatever the umask, never through a link.
  TLockState TryLock(const std::string& WindowsPath, const std::string& Folder = TDeviceLock::Folder(),
                     TMountWatch* Mounts = nullptr);
  // The lock file's path (once TryLock has named it) and, after Failed, why.
  const std::string& File() const { return FFile; }
  const std::string& Reason() const { return FReason; }
  // What TryLock found behind the path: its mount, the device the lock is named after, whether that
  // is the stick's own, and the other drivers' mounts of it.
  const TMountDevice& Mount() const { return FMount; }

private:
  TLockState Fail(std::string Reason);

  TUniqueFd FHandle;
  std::string FFile;
  std::string FReason;
  TMountDevice FMount;
};

// The holds a run takes on its target before the clearing, so that no two runs fill one file system
// at once.
#pragma once

#include <string>

#include "platform/DeviceLock.h"
#include "platform/Types.h"
#include "platform/Volumes.h"

// Another run holds the target: told apart from a lock that cannot be taken at all.
class ETargetBusy : public Exception {
public:
  using Exception::Exception;
};

// Refuses, as Take does, a target whose block device more than one driver mounts; a dry run, which
// takes no lock, asks this alone.
// Mounts, here and in Take, is the run's view of the mount table where given.
void RefuseRivalDrivers(const std::string& Letter, TMountWatch* Mounts = nullptr);

class TTargetLock {
public:
  // Takes both holds on the target of drive Letter ("F"): the lock of its block device, then the one
  // on its mount's root. Throws an Exception, with the message for the user, when another run holds
  // either (an ETargetBusy), when the device's lock cannot be taken, or when two drivers mount that
  // device (which no waiting cures); LockFolder is where the device locks live (the hold on the
  // mount's root is taken only with the system's folder, TDeviceLock::kFolder).
  void Take(const std::string& Letter, const std::string& LockFolder = TDeviceLock::Folder(),
            TMountWatch* Mounts = nullptr);
  // After Take, "" or the warning that the lock could hold only this mount, the device behind it
  // being unknown (a FUSE mount that names none).
  const std::string& Warning() const { return FWarning; }

private:
  TDeviceLock FDevice;
  TVolumeLock FVolume;
  std::string FWarning;
};

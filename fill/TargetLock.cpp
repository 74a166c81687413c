// Taking a target's holds, and what the user is told when they cannot be taken.
#include "fill/TargetLock.h"

#include "platform/Types.h"

void TTargetLock::Take(const std::string& Letter, const std::string& LockFolder) {
  const std::string Root = Letter + ":\\";
  const std::string Busy = Format("Another run is filling %s: now.", Letter.c_str());
  // Keyed on the device, it also holds runs through another mount or bind of the same file system.
  switch (FDevice.TryLock(Root, LockFolder)) {
  case TLockState::Taken:
    break;
  case TLockState::Busy:
    throw ETargetBusy(Busy);
  case TLockState::Failed: {
    std::string Reason = FDevice.Reason();
    if (!Reason.empty() && Reason.back() == '.') Reason.pop_back();
    throw Exception(Format("The lock %s for %s: cannot be taken: %s; nothing was deleted.",
                           FDevice.File().empty() ? LockFolder.c_str() : FDevice.File().c_str(),
                           Letter.c_str(), Reason.c_str()));
  }
  }
  if (!FVolume.TryLock(Root)) throw ETargetBusy(Busy);
}

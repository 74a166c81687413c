// Taking a target's holds, and what the user is told when they cannot be taken.
#include "fill/TargetLock.h"

#include <vector>

#include "platform/Types.h"

namespace {

// "A and B", "A, B and C".
std::string Listed(const std::vector<std::string>& Items) {
  std::string Text;
  for (std::size_t I = 0; I < Items.size(); ++I) {
    if (I > 0) Text += I + 1 == Items.size() ? " and " : ", ";
    Text += Items[I];
  }
  return Text;
}

[[noreturn]] void ThrowRivals(const std::string& Letter, const TMountDevice& Mount) {
  std::vector<std::string> Points{Mount.Point};
  Points.insert(Points.end(), Mount.Rivals.begin(), Mount.Rivals.end());
  throw Exception(Format("%s: is on %s, which is mounted on %s by drivers that each write it as if alone: "
                         "any writing corrupts its file system. Unmount all but one; nothing was deleted.",
                         Letter.c_str(), Mount.Source.c_str(), Listed(Points).c_str()));
}

} // namespace

void RefuseRivalDrivers(const std::string& Letter, TMountWatch* Mounts) {
  if (const auto Mount = TDeviceLock::MountOf(Letter + ":\\", Mounts); Mount && !Mount->Rivals.empty())
    ThrowRivals(Letter, *Mount);
}

void TTargetLock::Take(const std::string& Letter, const std::string& LockFolder, TMountWatch* Mounts) {
  const std::string Root = Letter + ":\\";
  const std::string Busy = Format("Another run is filling %s: now.", Letter.c_str());
  FWarning.clear();
  // Keyed on the block device, it also holds runs through another mount or bind of the same stick.
  switch (FDevice.TryLock(Root, LockFolder, Mounts)) {
  case TLockState::Taken:
    break;
  case TLockState::Busy:
    throw ETargetBusy(Busy);
  case TLockState::Rivals:
    ThrowRivals(Letter, FDevice.Mount());
  case TLockState::Failed: {
    std::string Reason = FDevice.Reason();
    if (!Reason.empty() && Reason.back() == '.') Reason.pop_back();
    throw Exception(Format("The lock %s for %s: cannot be taken: %s; nothing was deleted.",
                           FDevice.File().empty() ? LockFolder.c_str() : FDevice.File().c_str(),
                           Letter.c_str(), Reason.c_str()));
  }
  }
  // The hold on the mount's root backs the device's lock among runs that share the system's lock
  // folder; runs given a folder of their own (test programs) exclude each other by that folder alone,
  // or every test whose target lies on the machine's disk would hold "the stick" of all the others.
  if (LockFolder == TDeviceLock::kFolder && !FVolume.TryLock(Root)) throw ETargetBusy(Busy);
  if (!FDevice.Mount().Known)
    FWarning =
        Format("The device behind %s: (%s \"%s\") cannot be told, so a run through another mount "
               "of the same stick would not be seen; a FUSE mount made with -o fsname=/dev/... names it.",
               Letter.c_str(), FDevice.Mount().Type.c_str(), FDevice.Mount().Source.c_str());
}

// Joining the mount table with the block devices behind it.
#include "platform/MountedFileSystems.h"

#include <sys/statvfs.h>

#include <array>
#include <string_view>

#include "platform/BlockDevices.h"
#include "platform/MountDevice.h"
#include "platform/MountPlaces.h"
#include "platform/MountTable.h"

namespace {

// FUSE mounts of the desktop's own that hold no stick.
constexpr std::array<std::string_view, 4> kDesktopFuse{"fuse.portal", "fuse.gvfsd-fuse", "fuse.lxcfs",
                                                       "fuse.doc"};

bool FuseWithoutDevice(const TMountEntry& Mount) {
  if (!IsFuseType(Mount.Type)) return false;
  for (std::string_view Own : kDesktopFuse)
    if (Mount.Type == Own) return false;
  return true;
}

void MeasureSpace(TMountedFileSystem& FileSystem) {
  struct statvfs Volume;
  // fusefat reports no blocks at all: its size is not known.
  if (::statvfs(FileSystem.MountPoint.c_str(), &Volume) != 0 || Volume.f_blocks == 0) return;
  const auto Unit = static_cast<std::int64_t>(Volume.f_frsize != 0 ? Volume.f_frsize : Volume.f_bsize);
  FileSystem.Size = static_cast<std::int64_t>(Volume.f_blocks) * Unit;
  FileSystem.Free = static_cast<std::int64_t>(Volume.f_bavail) * Unit;
}

} // namespace

TMountedFileSystems MountedFileSystems() {
  TMountedFileSystems Found;
  std::vector<bool> Whole; // beside OnDevices: its mount point is a mount of the whole file system
  for (const TMountEntry& Mount : CurrentMounts()) {
    const std::optional<std::uint64_t> Node = BlockDeviceAt(Mount.Source);
    if (!Node) {
      if (FuseWithoutDevice(Mount)) Found.WithoutDevice.push_back(Mount.Point);
      continue;
    }
    const std::uint64_t Device = *Node;
    std::size_t Same = 0;
    while (Same < Found.OnDevices.size() && Found.OnDevices[Same].DeviceId != Device)
      ++Same;
    if (Same < Found.OnDevices.size()) {
      // Mounts of one device are one stick; a mount of its whole file system is preferred to a bind.
      TMountedFileSystem& Known = Found.OnDevices[Same];
      if (!Whole[Same] && Mount.Root == "/") {
        Known.OtherMountPoints.push_back(Known.MountPoint);
        Known.MountPoint = Mount.Point;
        Whole[Same] = true;
      } else {
        Known.OtherMountPoints.push_back(Mount.Point);
      }
      continue;
    }
    TMountedFileSystem FileSystem;
    FileSystem.Device = Mount.Source;
    FileSystem.DeviceId = Device;
    FileSystem.MountPoint = Mount.Point;
    FileSystem.Type = Mount.Type;
    Found.OnDevices.push_back(std::move(FileSystem));
    Whole.push_back(Mount.Root == "/");
  }
  for (TMountedFileSystem& FileSystem : Found.OnDevices) {
    const TFileSystemIds Ids = FileSystemIdsOf(FileSystem.Device, FileSystem.DeviceId);
    FileSystem.Label = Ids.Label;
    FileSystem.Uuid = Ids.Uuid;
    FileSystem.IdsKnown = Ids.Known;
    FileSystem.ProbedType = Ids.Type;
    FileSystem.Removable = RemovableBlockDevice(FileSystem.DeviceId);
    FileSystem.InMediaFolder = IsDesktopMediaFolder(FileSystem.MountPoint);
    FileSystem.Loop = LoopBlockDevice(FileSystem.DeviceId);
    MeasureSpace(FileSystem);
  }
  return Found;
}

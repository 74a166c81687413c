// Telling the block device behind a mount from the mount table and the device nodes.
#include "platform/MountDevice.h"

#include <sys/stat.h>

#include <algorithm>

std::optional<std::uint64_t> BlockDeviceAt(const std::string& Path) {
  struct stat Node;
  // Device nodes live in /dev: a source elsewhere may lie on a network share that hangs a stat, and a
  // relative one ("fusefat", "tmpfs") names no node, whatever the current folder holds.
  if (Path.rfind("/dev/", 0) != 0 || ::stat(Path.c_str(), &Node) != 0 || !S_ISBLK(Node.st_mode))
    return std::nullopt;
  return static_cast<std::uint64_t>(Node.st_rdev);
}

TMountDevice MountDeviceIn(const std::vector<TMountEntry>& Mounts, std::uint64_t FileSystem,
                           const std::string& HostPath, const TBlockDeviceAt& BlockDeviceAt) {
  TMountDevice Found;
  Found.Device = FileSystem;
  const TMountEntry* Mount = MountHolding(Mounts, FileSystem, HostPath);
  if (Mount == nullptr) return Found;
  Found.Type = Mount->Type;
  Found.Source = Mount->Source;
  Found.Point = Mount->Point;
  const std::optional<std::uint64_t> Block = BlockDeviceAt(Mount->Source);
  if (IsFuseType(Mount->Type)) {
    Found.Known = Block.has_value();
    // Each FUSE mount has a connection of its own, numbered as its file system: two daemons of one
    // stick would have two numbers, and lock apart.
    if (Block) Found.Device = *Block;
  }
  if (!Block) return Found;
  for (const TMountEntry& Other : Mounts) {
    // The same file system, through a bind or a second mount of it: one driver writes for both.
    if (Other.Device == Mount->Device) continue;
    if (BlockDeviceAt(Other.Source) != Block) continue;
    if (std::find(Found.Rivals.begin(), Found.Rivals.end(), Other.Point) == Found.Rivals.end())
      Found.Rivals.push_back(Other.Point);
  }
  return Found;
}

// The block device a mounted file system stands on, and the other mounts that drive that device too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/MountTable.h"

struct TMountDevice {
  // What tells the file system apart from every other: its block device where it can be told, else
  // its own device number (a FUSE connection's, a memory file system's).
  std::uint64_t Device = 0;
  // False for a FUSE file system whose mount names no block device ("fusefat" as its source): a lock
  // named after it does not see another mount of the same stick.
  bool Known = true;
  std::string Type;   // the mount's: "fuse.fusefat", "fuseblk", "ext4"; "" where no mount holds it
  std::string Source; // "/dev/loop0", "fusefat"
  std::string Point;  // its mount point
  // Mount points of other file systems on the same block device: a second FUSE daemon's, or the
  // kernel's beside a FUSE daemon's. Each writes as if it were alone, so that any writing corrupts
  // the device. Binds and second mounts of the same file system are none of these.
  std::vector<std::string> Rivals;
};

// The device number of the block device whose node is at Path, below /dev ("/dev/sdb1",
// "/dev/disk/by-uuid/..."); nothing for any other path or file.
std::optional<std::uint64_t> BlockDeviceAt(const std::string& Path);
using TBlockDeviceAt = std::function<std::optional<std::uint64_t>(const std::string& Path)>;

// The block device of the file system numbered FileSystem (a stat's st_dev) that holds the resolved
// HostPath, on the mount table Mounts: a kernel file system's own number; for a FUSE one, the block
// device its mount names as its source (exfat-fuse's "fuseblk /dev/sdb1", fusefat's with
// "-o fsname=/dev/sdb1"), as BlockDeviceAt tells it.
TMountDevice MountDeviceIn(const std::vector<TMountEntry>& Mounts, std::uint64_t FileSystem,
                           const std::string& HostPath, const TBlockDeviceAt& BlockDeviceAt);

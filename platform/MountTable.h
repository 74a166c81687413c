// The mount table as /proc/self/mountinfo gives it: one entry a mount, its fields unescaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TMountEntry {
  std::uint64_t Device = 0; // the file system's device number (major:minor of the line)
  std::string Root;         // the folder of the file system that is mounted ("/", or a bind's folder)
  std::string Point;        // where it is mounted
  std::string Type;         // "ext4", "fuseblk", "fuse.fusefat"
  std::string Source;       // "/dev/sdb1", "tmpfs", "fusefat"
};

// Mount tables escape blanks, tabs, newlines and backslashes as three octal digits:
// "/media/ann/MY\040STICK" -> "/media/ann/MY STICK".
std::string UnescapeMountField(const std::string& Field);
// Every well-formed line of a mountinfo text, in its order (later mounts on one point hide earlier
// ones); other lines are left out.
std::vector<TMountEntry> ParseMountInfo(const std::string& Text);
// The mount table of this process now.
std::vector<TMountEntry> CurrentMounts();

// True for the types FUSE file systems mount as: "fuse", "fuseblk", "fuse.fusefat".
bool IsFuseType(const std::string& Type);
// The mount of Device whose mount point is the longest prefix of the resolved HostPath; where no
// mount names that device (some file systems report another one), the longest prefix alone; nullptr
// when there is none.
const TMountEntry* MountHolding(const std::vector<TMountEntry>& Mounts, std::uint64_t Device,
                                const std::string& HostPath);
// The type of the mount MountHolding finds ("ext4", "fuse.fusefat"); "" when there is none.
std::string FileSystemTypeIn(const std::vector<TMountEntry>& Mounts, std::uint64_t Device,
                             const std::string& HostPath);
// The same on the mount table of this process now, read once.
std::string FileSystemTypeNow(std::uint64_t Device, const std::string& HostPath);

// The mount table as /proc/self/mountinfo gives it: one entry a mount, its fields unescaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/UniqueFd.h"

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

// The mount table of this process, read once and again only after a mount or an unmount: the
// kernel's table file tells a change since its last read to a poll, which costs far less than the
// table's text (the kernel writes every mount's paths anew for each read). One holder, one thread.
class TMountWatch {
public:
  // The table now: the one read before while the kernel tells no change since, else read again.
  const std::vector<TMountEntry>& Current();
  // Lets the table's file go; the next Current() reads it again.
  void Close();

private:
  TUniqueFd FFile;
  std::vector<TMountEntry> FMounts;
};
// The table now, through Watch where one is given (nullptr reads it afresh into Fresh).
const std::vector<TMountEntry>& MountsNow(TMountWatch* Watch, TMountWatch& Fresh);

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
// The same on the mount table of this process now, through Watch where one is given.
std::string FileSystemTypeNow(std::uint64_t Device, const std::string& HostPath,
                              TMountWatch* Watch = nullptr);

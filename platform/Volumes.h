// What a target's file system is: its type as the mount table names it, and its free space.
#pragma once

#include <cstdint>
#include <string>

class TMountWatch;

#include "platform/FileIdentity.h"
#include "platform/UniqueFd.h"

// The type of the file system that holds a Windows path, as /proc/self/mountinfo names it ("ext4",
// "vfat", "fuseblk", "fuse.fusefat"); "" when it cannot be told.
// Mounts, where given, is the run's view of the mount table.
std::string FileSystemType(const std::string& WindowsPath, TMountWatch* Mounts = nullptr);

// True when the file system under a path lives on a block device (a disk, a stick, a loop device),
// as opposed to memory, the network or a virtual device.
bool OnBlockDevice(const std::string& WindowsPath);

struct TFreeSpace {
  bool Known = false;       // false where the file system reports no blocks at all
  std::int64_t Bytes = 0;   // what an unprivileged writer may still use
  std::int64_t Cluster = 1; // the unit files take room in
};
// The free space of the file system that holds a Windows path (statvfs: one call, and on a FUSE
// target one round trip to its daemon).
TFreeSpace FreeSpaceOf(const std::string& WindowsPath);

// An exclusive hold on the file system under a path, taken on the root folder of its mount, so runs on
// two folders of one stick, by two users, exclude each other too. The kernel lets it go with the
// process, so a killed run leaves no stale hold.
class TVolumeLock {
public:
  // False when another holder has it. A file system that keeps no locks at all is not held, and
  // that is no refusal.
  bool TryLock(const std::string& WindowsPath);

private:
  TUniqueFd FHandle;
};

// The target's root held open through a fill, to tell when the target has gone: unplugged, its FUSE
// daemon dead, its folder deleted.
class TTargetRoot {
public:
  // Holds the folder of WindowsPath open; false when it cannot be opened.
  bool Open(const std::string& WindowsPath);
  // True once the held folder cannot be asked, is deleted, or its path leads to another device than
  // at the open (an unmounted stick leaves its empty mount folder on the disk beneath).
  bool Gone() const;
  // The entry at Below, a host path below the held folder ("001/a.mp3"), itself and never what it
  // links to, looked up by the target's own rules; false when there is none or nothing is held.
  bool EntryIdentity(const std::string& Below, TFileIdentity& Id) const;
  // Lets the folder go, so that the stick can be unmounted.
  void Close();
  // The held folder, for walks and deletions that start from it rather than from its path; -1 when
  // none is held.
  int Handle() const { return FHandle.Get(); }
  // The device of the held folder, as a file made in it has it; 0 when none is held.
  std::uint64_t Device() const { return FHandle.IsOpen() ? FDevice : 0; }
  // The host path the folder was opened by, for reading a failure of a call made from it.
  const std::string& HostPath() const { return FHost; }

private:
  TUniqueFd FHandle;
  std::string FHost;
  std::uint64_t FDevice = 0;
};

// The file systems mounted now on block devices, one entry a device, with what identifies each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TMountedFileSystem {
  std::string Device;                        // the device node, "/dev/sdb1"
  std::uint64_t DeviceId = 0;                // its device number
  std::string MountPoint;                    // a mount of the whole file system (root "/") where there is one
  std::vector<std::string> OtherMountPoints; // binds and second mounts of the same device
  std::string Type;                          // the mount table's: "vfat", "fuseblk", "fuse.fusefat"
  std::string ProbedType; // the device's own as a probe names it ("exfat"); "" where it was not read
  std::string Label;      // "" for none, or where it cannot be told
  std::string Uuid;
  bool IdsKnown = false;      // false where neither udev nor the device itself could tell them
  bool Removable = false;     // a USB or SD device
  bool InMediaFolder = false; // mounted where a desktop mounts removable media (/media/<user>/<name>)
  bool Loop = false;          // a loop device
  std::int64_t Size = -1;     // bytes, -1 where the file system does not answer
  std::int64_t Free = -1;     // bytes an unprivileged writer may still use
  // A stick, as far as can be told: removable media, or mounted where a desktop mounts them (a
  // device sysfs does not call removable, as a card reader's or a virtual machine's may be).
  bool Stick() const { return Removable || InMediaFolder; }
};

struct TMountedFileSystems {
  std::vector<TMountedFileSystem> OnDevices; // in the order of the mount table
  // Mount points of FUSE file systems whose source names no device (fusefat mounted without
  // "-o fsname=/dev/..."): their labels cannot be told.
  std::vector<std::string> WithoutDevice;
};

// Every file system mounted now whose source is a block device, FUSE ones included (exfat-fuse's
// "fuseblk /dev/loop0"; fusefat's "fuse.fusefat /dev/loop0" when mounted with its device as fsname).
TMountedFileSystems MountedFileSystems();

// What a block device is: its file system's label and UUID, and whether it is removable media.
#pragma once

#include <cstdint>
#include <string>

// Where the system keeps what it knows of block devices. Tests point these at folders of their own,
// to stand for udev's links and for removable devices this machine lacks.
struct TDevicePlaces {
  std::string DiskLinks = "/dev/disk"; // by-label/ and by-uuid/, as udev keeps them
  std::string Sys = "/sys";            // sysfs, for dev/block/MAJOR:MINOR
};
// Test seam: replaces the places for the whole process; TDevicePlaces{} restores the system's.
void SetDevicePlaces(const TDevicePlaces& Places);
TDevicePlaces DevicePlaces();

struct TFileSystemIds {
  std::string Label; // "" for none, or where it cannot be told
  std::string Uuid;
  std::string Type;   // "vfat", "exfat" as a probe names it; "" where the device was not probed
  bool Known = false; // udev's links or a probe told them; false where neither could (no read access)
};
// The label and UUID of the file system on the block device Node (whose device number is Device):
// udev's by-label and by-uuid links where they name it, otherwise a probe of the device itself, which
// needs read access to it (root, for a loop device). The type is always the probe's.
TFileSystemIds FileSystemIdsOf(const std::string& Node, std::uint64_t Device);

// udev writes a name's unsafe bytes as "\xNN": "MY\x20STICK" -> "MY STICK". Other text stays.
std::string UnescapeUdevName(const std::string& Name);

// True for a USB or SD device: its disk's removable flag (a partition takes its disk's), a device
// path through a USB bus, or an mmcblk disk.
bool RemovableBlockDevice(std::uint64_t Device);
// True for a loop device (an image file standing as a disk).
bool LoopBlockDevice(std::uint64_t Device);

// Where a target drive may lie: not on a pseudo file system, and in the places where removable media
// are mounted only on a file system of its own.
#pragma once

#include <string>

class TMountWatch;

enum class TTargetPlace {
  Drive,            // a folder that may be filled
  PseudoFileSystem, // proc, sysfs, devtmpfs and the like: the kernel's, not a disk
  NothingMounted,   // at or below a mount place, on the file system of that place itself
};

// True for the types of the kernel's pseudo file systems ("proc", "sysfs", "cgroup2", ...); "tmpfs"
// is a drive.
bool IsPseudoFileSystem(const std::string& Type);

// True for a mount folder a desktop makes for removable media: /media/<user>/<name> and
// /run/media/<user>/<name>, one name below the user's folder, as the mount table writes it.
bool IsDesktopMediaFolder(const std::string& MountPoint);

// True for a mount place itself (/media, /mnt, /run/media/<user>): a file system mounted right there
// holds the place, so TargetPlaceOf never takes a folder of it as a drive.
bool IsMountPlace(const std::string& MountPoint);

// What the existing host folder HostFolder is as a target. The mount places are /media,
// /media/<user>, /run/media/<user> and /mnt: a folder at or below one of them (as written, or once
// its links are resolved) must lie on another file system than the place itself, so that the empty
// mount folder of an unplugged stick, or a folder below it, is never filled. Root stands for "/" in
// placing them, so a test can build them in a temporary folder; the pseudo file systems are read
// from the real mount table.
// Mounts, where given, is the run's view of the mount table.
TTargetPlace TargetPlaceOf(const std::string& HostFolder, const std::string& Root,
                           TMountWatch* Mounts = nullptr);

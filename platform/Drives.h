// The drive map: each letter A to Z names a host folder or nothing; Z: is "/" and cannot be remapped.
// This is process-wide state, guarded inside; every call is safe from any thread.
#pragma once

#include <cstdint>
#include <string>

class TMountWatch;

// Maps Letter (either case) to HostFolder; an empty folder unmaps. Z: cannot be remapped.
void MapDrive(char Letter, const std::string& HostFolder);
// Back to the default map: only Z: -> "/".
void ResetDriveMap();
// The host folder of a letter, or "" when unmapped.
std::string DriveFolder(char Letter);

// "F:\a\b" -> folder of F: + "/a/b", matching names case-insensitively where the exact name does not
// exist (exact wins, else the first match in sorted order). "" for an unmapped drive, a UNC path, a
// path with no drive or one holding a zero byte. "/" counts as a separator like "\". A host path
// ("/home/ann/a\b", not "//srv/share") is taken as itself, only "/" parting its names, and resolved
// the same way; so are the two forms below.
std::string ToHostPath(const std::string& WindowsPath);
// The host path with every name as written, no file touched: "F:\Music\a.mp3" -> folder of F: +
// "/Music/a.mp3". Where that names something, it is what ToHostPath gives too, so a caller may try it
// first and fall back to ToHostPath when it finds nothing. "" where ToHostPath gives "".
std::string ToHostPathAsWritten(const std::string& WindowsPath);
// The host path of a name about to be created: the folders on the way as ToHostPath finds them, the
// last name exactly as written, so the target itself judges whether it is taken (a case-insensitive
// disk answers "exists" for "a.mp3" beside "A.MP3", a case-sensitive one holds both):
// "F:\music\a.mp3" with "Music/A.MP3" present -> folder of F: + "/Music/a.mp3". "" where ToHostPath
// gives "".
std::string ToHostPathToCreate(const std::string& WindowsPath);
// Host path of Path with every link resolved ("" when it cannot be resolved).
std::string ResolvedHostPath(const std::string& Path);
// "/home/ann/Music" -> "Z:\home\ann\Music": the mapped folder with the longest matching prefix wins.
// "" for a host path holding "\", which has no Windows form.
std::string ToWindowsPath(const std::string& HostPath);

// Full path in Windows form: a path that begins with "/" is a host path and takes its Windows form,
// unless it holds a "\", which is then part of a name: it stays a full host path ("/a\b/../c" ->
// "/a\c"). "\x" is the root of the current drive; a relative path goes against the process's current
// folder. "." and ".." are resolved as text. No file is touched.
std::string ExpandFileName(const std::string& Path);

// The process's current folder in Windows form ("Z:\home\ann").
std::string GetCurrentDir();
// The running executable's full path in Windows form (from /proc/self/exe).
std::string ExecutablePath();

// True when RootPath ("F:" or "F:\") names a mapped drive whose folder exists and whose file system
// answers statvfs, and that may be a target (TargetPlaceOf): no pseudo file system, and at or below
// /media/, /run/media/<user>/ or /mnt/ only on a file system of its own.
// Mounts, where given, is the run's view of the mount table.
bool DriveReady(const std::string& RootPath, TMountWatch* Mounts = nullptr);
// The readiness rule on a host folder; Root stands for "/" when placing the mount folders (/media/ and
// the others), so a test can build them in a temporary folder. DriveReady uses Root "/".
bool DriveFolderReady(const std::string& HostFolder, const std::string& Root, TMountWatch* Mounts = nullptr);
// The device id of the file system that holds a Windows path (0 when it cannot be told).
std::uint64_t DeviceOfPath(const std::string& WindowsPath);

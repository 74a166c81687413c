// How the platform reads a failed call's errno: the one place that does, beside the errno table.
// Not part of the platform's interface and not installed.
#pragma once

#include <dirent.h>

#include <string>

#include "platform/Errors.h"

// What a failed call's surroundings tell beside its errno. The readers below gather it, only for
// the errnos whose meaning depends on it.
struct TErrnoContext {
  // The call makes a name (a creation, a rename): a name the target will not hold is one outcome,
  // whatever the driver says.
  bool MakesName = false;
  bool NameFree = false;           // nothing held that name (a read-only file there refuses by its mode)
  bool FolderTakesNames = false;   // the name's folder exists and this process may add to it
  bool FolderMissing = false;      // a folder on the way is missing: the path, not the file, is not found
  bool OnFuseFat = false;          // the call's file system is fuse.fusefat
  bool OnKernelFileSystem = false; // the call's file system is the kernel's own, not a FUSE driver's
};

// The rules, without touching anything: errno of Call on Side, in Context.
//   EINVAL, EILSEQ, ENAMETOOLONG from a call that makes a name -> 123, the name refused; so are EPERM,
//     EACCES and ENOENT while the name is free and its folder takes names (FUSE drivers of FAT and
//     exFAT answer so);
//   EPERM from write or mkdir on fuse.fusefat -> 112, the stick is full (it answers so);
//   EPERM from a rename on a kernel file system -> 5: the kernel's drivers refuse a name with EINVAL,
//     so EPERM there is the file's own refusal (an immutable file, a sticky folder);
//   EEXIST or ENOTEMPTY from a rename -> 80, the name is taken; from rmdir, the folder still holds
//     something;
//   ENOENT with a folder on the way missing -> 3; everything else as WinErrorFromErrno.
TSysError ReadErrno(int Errno, TSysCall Call, TErrorSide Side, const TErrnoContext& Context = {});

// Each reader below reads errno first: call it straight after the call that failed.

// The table alone.
TSysError CallFailed(TSysCall Call, TErrorSide Side);
// A call on the absolute host path Host: a missing name in a folder that exists is "file not found",
// a missing folder on the way "path not found" (POSIX says ENOENT for both).
TSysError CallFailedAt(TSysCall Call, TErrorSide Side, const std::string& Host);
// A creation of Host (open with O_CREAT, or mkdir); Exclusive: the call would never open a file
// already there, so the name counts as free.
TSysError CreateFailedAt(TSysCall Call, TErrorSide Side, const std::string& Host, bool Exclusive);
// A rename of HostFrom to the free name HostTo: read as a creation of HostTo while HostFrom is still
// there, otherwise as a call on HostFrom.
TSysError RenameFailedAt(TSysCall Call, const std::string& HostFrom, const std::string& HostTo);
// A write through the open Handle.
TSysError WriteFailedOn(TSysCall Call, TErrorSide Side, int Handle);
// True when renameat2 with RENAME_NOREPLACE failed because the kernel or the driver lacks the flag
// (FUSE drivers answer EINVAL). Never once one such rename succeeded on the target (Supported):
// EINVAL is then the name refused, for RenameFailedAt to read.
bool NoReplaceUnsupported(bool Supported);
// The next entry of Dir, or null at its end or on a failure, which Error then tells (Readdir).
const dirent* ReadEntry(DIR* Dir, TErrorSide Side, TSysError& Error);

// What an error read already means for its caller.

// A deletion that failed because nothing is left to delete there: the name is gone, or it now
// holds a folder, which stays.
bool NothingToDelete(const TSysError& Error);
// An open with O_DIRECTORY | O_NOFOLLOW that failed because the name no longer holds a folder: a
// file or a link took its place.
bool NoLongerAFolder(const TSysError& Error);
// A creation that failed because the name is taken already (by another process, meanwhile).
bool NameTaken(const TSysError& Error);
// A link where a name was opened without following links, or a way out of the folder it began in.
bool LinkOnTheWay(const TSysError& Error);
// No entry of that name.
bool NoSuchEntry(const TSysError& Error);
// The kernel has no such call (openat2 before Linux 5.6).
bool CallUnsupported(const TSysError& Error);

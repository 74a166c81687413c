// errno to Windows error numbers, every reading of an errno by its call and context, and the English
// text shown for each number.
#include "platform/Errors.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/ErrorsInternal.h"
#include "platform/MountTable.h"
#include "platform/PosixInternal.h"

// Plain table without context: several errnos share a number, so code that must tell them apart
// tests TSysError::Errno instead. ELOOP, ENOTEMPTY, EXDEV and ENOSYS have no case and come out as
// 1117, the same as EIO.
TOSError WinErrorFromErrno(int Errno) {
  switch (Errno) {
  case ENOENT:
    return WinError::FileNotFound;
  case ENOTDIR:
    return WinError::PathNotFound;
  case EMFILE:
  case ENFILE:
    return WinError::TooManyOpenFiles;
  case EACCES:
  case EPERM:
  case EISDIR:
    return WinError::AccessDenied;
  case ENOMEM:
    return WinError::NotEnoughMemory;
  case EROFS:
    return WinError::WriteProtect;
  case ENODEV:
  case ENXIO:
  case ENOMEDIUM:
    return WinError::NotReady;
  case EBUSY:
  case ETXTBSY:
    return WinError::SharingViolation;
  case EEXIST:
    return WinError::FileExists;
  case EINVAL:
    return WinError::InvalidParameter;
  case ENOSPC:
  case EDQUOT:
    return WinError::DiskFull;
  case EILSEQ:
    return WinError::NameRefused;
  // 206 stands only for calls that make no name; for a creation or a rename, ReadErrno turns it
  // into 123.
  case ENAMETOOLONG:
    return WinError::FilenameTooLong;
  case EFBIG:
    return WinError::FileTooLarge;
  case ENOTCONN:
    return WinError::DeviceNotConnected;
  case ECANCELED:
    return WinError::Cancelled;
  default:
    // EIO and everything unlisted, 0 included: a call that failed must never read as success.
    return WinError::IoDevice;
  }
}

std::string TSysError::ErrnoName() const {
  if (Errno == 0) return std::string();
  // strerrorname_np is a GNU extension that returns null for a number it does not know;
  // std::string must not be built from null, hence the fallback to "E" and the digits.
  const char* Name = strerrorname_np(Errno);
  return Name != nullptr ? std::string(Name) : "E" + std::to_string(Errno);
}

const char* TSysError::CallName() const {
  switch (Call) {
  case TSysCall::None:
    return "";
  case TSysCall::Open:
    return "open";
  case TSysCall::Openat:
    return "openat";
  case TSysCall::Read:
    return "read";
  case TSysCall::Write:
    return "write";
  case TSysCall::Fstat:
    return "fstat";
  case TSysCall::Stat:
    return "stat";
  case TSysCall::Fsync:
    return "fsync";
  case TSysCall::Syncfs:
    return "syncfs";
  case TSysCall::Close:
    return "close";
  case TSysCall::Rename:
    return "rename";
  case TSysCall::Renameat2:
    return "renameat2";
  case TSysCall::Unlink:
    return "unlink";
  case TSysCall::Unlinkat:
    return "unlinkat";
  case TSysCall::Mkdir:
    return "mkdir";
  case TSysCall::Readdir:
    return "readdir";
  case TSysCall::Rmdir:
    return "rmdir";
  case TSysCall::Openat2:
    return "openat2";
  case TSysCall::Execv:
    return "execv";
  }
  // Each enumerator returns above, so only a value cast from outside the enumeration gets here. A
  // new TSysCall needs its own case, or reports show an empty call name.
  return "";
}

const char* TSysError::SideName() const {
  switch (Side) {
  case TErrorSide::None:
    return "";
  case TErrorSide::Source:
    return "source";
  case TErrorSide::Target:
    return "target";
  case TErrorSide::Settings:
    return "settings";
  }
  return "";
}

// Starts from the table's number and lets the first matching rule replace it; Errno, Call and Side
// stay as given. The order of the rules matters, since one errno can satisfy several of them.
TSysError ReadErrno(int Errno, TSysCall Call, TErrorSide Side, const TErrnoContext& Context) {
  TSysError Error{WinErrorFromErrno(Errno), Errno, Call, Side};
  const bool MakesFolderOrData = Call == TSysCall::Write || Call == TSysCall::Mkdir;
  const bool Renames = Call == TSysCall::Rename || Call == TSysCall::Renameat2;
  if (Errno == EPERM && MakesFolderOrData && Context.OnFuseFat) {
    // Must come before the refused-name rule: a failed mkdir in a writable folder also has
    // MakesName, NameFree and FolderTakesNames set, and would otherwise read as 123 instead of
    // 112.
    Error.Number = WinError::DiskFull;
  } else if (Errno == EPERM && Renames && Context.OnKernelFileSystem) {
    // The table already gives 5 for EPERM. The branch is there to end the chain, so that the
    // free-name rule below cannot turn it into 123.
    Error.Number = WinError::AccessDenied;
  } else if ((Renames || Call == TSysCall::Rmdir) && (Errno == EEXIST || Errno == ENOTEMPTY)) {
    // EEXIST is 80 in the table already, but ENOTEMPTY would come out as 1117 without this rule.
    Error.Number = WinError::FileExists;
  } else if (Context.MakesName && (Errno == EINVAL || Errno == EILSEQ || Errno == ENAMETOOLONG)) {
    Error.Number = WinError::NameRefused;
  } else if (Context.MakesName && Context.NameFree && Context.FolderTakesNames &&
             (Errno == EPERM || Errno == EACCES || Errno == ENOENT)) {
    // ENOENT belongs here too: with the folder present and writable, nothing on the way is
    // missing, so the name itself is what was refused.
    Error.Number = WinError::NameRefused;
  } else if (Errno == ENOENT && Context.FolderMissing) {
    Error.Number = WinError::PathNotFound;
  }
  return Error;
}

namespace {

// The folder that holds Host is missing or is no folder.
bool FolderMissing(const std::string& Host) {
  struct stat Info;
  // stat follows links, so a link to a folder counts as a folder. A stat that fails for another
  // reason, such as no permission on the way, also counts as missing.
  return stat(HostParentOf(Host).c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode);
}

// The folder that holds Host exists and this process may add names to it.
bool FolderTakesNames(const std::string& Host) {
  const std::string Parent = HostParentOf(Host);
  struct stat Info;
  // access checks against the real user id and also fails on a read-only file system, whatever the
  // folder's mode bits say.
  return stat(Parent.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode) && access(Parent.c_str(), W_OK) == 0;
}

// The file system of Handle (or, with Handle -1, of the folder holding Host) is fuse.fusefat: a FUSE
// one first, which costs no read of the mount table, then the table's name for it.
bool OnFuseFat(int Handle, const std::string& Host) {
  std::string Path = Host;
  struct statfs Fs;
  struct stat Info;
  if (Handle >= 0) {
    if (fstatfs(Handle, &Fs) != 0 || fstat(Handle, &Info) != 0) return false;
    char Link[PATH_MAX];
    // The mount table is searched by path as well as by device, and an open handle has no path of
    // its own; its link under /proc/self/fd supplies one.
    const std::string Proc = "/proc/self/fd/" + std::to_string(Handle);
    const ssize_t Length = readlink(Proc.c_str(), Link, sizeof Link);
    if (Length <= 0) return false;
    // readlink writes no terminating null, so the length it returned sets the end of the string.
    Path.assign(Link, static_cast<std::size_t>(Length));
  } else {
    // The call that failed was to make Host, so Host itself may not exist; its folder lies on the
    // same file system and can be asked.
    Path = HostParentOf(Host);
    if (statfs(Path.c_str(), &Fs) != 0 || stat(Path.c_str(), &Info) != 0) return false;
  }
  if (static_cast<unsigned long>(Fs.f_type) != FUSE_SUPER_MAGIC) return false;
  return FileSystemTypeNow(static_cast<std::uint64_t>(Info.st_dev), Path) == "fuse.fusefat";
}

// The folder that holds Host lies on a file system of the kernel's own, not on a FUSE driver's.
bool OnKernelFileSystem(const std::string& Host) {
  struct statfs Fs;
  // A failed statfs gives false, which leaves an EPERM from a rename open to the refused-name
  // rule.
  return statfs(HostParentOf(Host).c_str(), &Fs) == 0 &&
         static_cast<unsigned long>(Fs.f_type) != FUSE_SUPER_MAGIC;
}

} // namespace

TSysError CallFailed(TSysCall Call, TErrorSide Side) {
  return ReadErrno(errno, Call, Side);
}

TSysError CallFailedAt(TSysCall Call, TErrorSide Side, const std::string& Host) {
  // Copied at once, because the stat in FolderMissing can overwrite errno.
  const int Code = errno;
  TErrnoContext Context;
  Context.FolderMissing = Code == ENOENT && FolderMissing(Host);
  return ReadErrno(Code, Call, Side, Context);
}

TSysError CreateFailedAt(TSysCall Call, TErrorSide Side, const std::string& Host, bool Exclusive) {
  const int Code = errno;
  TErrnoContext Context;
  Context.MakesName = true;
  if (Code == EPERM || Code == EACCES || Code == ENOENT) {
    // Replacing an existing read-only file is refused for its mode, not for its name.
    struct stat Existing;
    // lstat rather than stat, so a dangling link still counts as holding the name. An exclusive
    // call skips the lookup.
    Context.NameFree = Exclusive || lstat(Host.c_str(), &Existing) != 0;
    // Needs NameFree from the line above. Example: EACCES in a writable folder becomes 123 when
    // the name is free, but stays 5 when an existing file refused the open.
    Context.FolderTakesNames = Context.NameFree && FolderTakesNames(Host);
    Context.FolderMissing = Code == ENOENT && FolderMissing(Host);
  }
  // The file system is looked up only where ReadErrno has a rule for the answer: EPERM from mkdir
  // here, EPERM from a rename below.
  if (Code == EPERM && Call == TSysCall::Mkdir) Context.OnFuseFat = OnFuseFat(-1, Host);
  if (Code == EPERM && (Call == TSysCall::Rename || Call == TSysCall::Renameat2))
    Context.OnKernelFileSystem = OnKernelFileSystem(Host);
  return ReadErrno(Code, Call, Side, Context);
}

TSysError RenameFailedAt(TSysCall Call, const std::string& HostFrom, const std::string& HostTo) {
  const int Code = errno;
  // These two errnos already say that the new name is taken, so the source need not be looked up.
  if (Code != EEXIST && Code != ENOTEMPTY) {
    struct stat Info;
    if (lstat(HostFrom.c_str(), &Info) != 0) {
      // lstat has just replaced errno with its own failure, and CallFailedAt reads errno, so the
      // rename's code is put back first.
      errno = Code;
      return CallFailedAt(Call, TErrorSide::Target, HostFrom);
    }
  }
  errno = Code;
  // Passing true makes CreateFailedAt take HostTo as free without looking it up.
  return CreateFailedAt(Call, TErrorSide::Target, HostTo, true);
}

TSysError WriteFailedOn(TSysCall Call, TErrorSide Side, int Handle) {
  const int Code = errno;
  TErrnoContext Context;
  // MakesName stays false, so the name rules cannot apply: EINVAL from a write remains 87.
  if (Code == EPERM && Call == TSysCall::Write) Context.OnFuseFat = OnFuseFat(Handle, std::string());
  return ReadErrno(Code, Call, Side, Context);
}

bool NoReplaceUnsupported(bool Supported) {
  // Reads errno itself, so it must directly follow the failed renameat2. It leaves errno
  // unchanged, and RenameFailedAt can still read it afterwards.
  return !Supported && (errno == EINVAL || errno == ENOSYS);
}

bool NothingToDelete(const TSysError& Error) {
  // Tests the errno because the number is too coarse: EISDIR shares 5 with EACCES and EPERM, which
  // are real refusals.
  return Error.Errno == ENOENT || Error.Errno == EISDIR;
}

bool NoLongerAFolder(const TSysError& Error) {
  return Error.Errno == ENOTDIR || Error.Errno == ELOOP;
}

bool LinkOnTheWay(const TSysError& Error) {
  // RESOLVE_NO_SYMLINKS and O_NOFOLLOW refuse a link so; RESOLVE_BENEATH refuses a way out so.
  return Error.Errno == ELOOP || Error.Errno == EXDEV;
}

bool NoSuchEntry(const TSysError& Error) {
  // ENOENT can carry the number 2, 3 or 123 depending on the context it was read in, so only the
  // errno answers this reliably.
  return Error.Errno == ENOENT;
}

bool CallUnsupported(const TSysError& Error) {
  return Error.Errno == ENOSYS;
}

bool NameTaken(const TSysError& Error) {
  // The number 80 would not do, as ENOTEMPTY from a rename or rmdir carries it too.
  return Error.Errno == EEXIST;
}

const dirent* ReadEntry(DIR* Dir, TErrorSide Side, TSysError& Error) {
  // readdir tells its end from a failure only by errno, so it starts clear.
  errno = 0;
  const dirent* Item = readdir(Dir);
  // Error is set on each call, so a null entry with Error not failed means the end of the folder.
  // The entry returned belongs to Dir and may be overwritten by the next readdir on it.
  Error = Item == nullptr && errno != 0 ? CallFailed(TSysCall::Readdir, Side) : TSysError();
  return Item;
}

std::string SysErrorMessage(TOSError Code) {
  switch (Code) {
  case WinError::Success:
    return "The operation completed successfully.";
  case WinError::FileNotFound:
    return "The system cannot find the file specified.";
  case WinError::PathNotFound:
    return "The system cannot find the path specified.";
  case WinError::TooManyOpenFiles:
    return "The system cannot open the file.";
  case WinError::AccessDenied:
    return "Access is denied.";
  case WinError::NotEnoughMemory:
    return "Not enough memory resources are available to process this command.";
  case WinError::WriteProtect:
    return "The media is write protected.";
  case WinError::NotReady:
    return "The device is not ready.";
  case WinError::SharingViolation:
    return "The process cannot access the file because it is being used by another process.";
  case WinError::FileExists:
    return "The file exists.";
  case WinError::InvalidParameter:
    return "The parameter is incorrect.";
  case WinError::DiskFull:
    return "There is not enough space on the disk.";
  case WinError::SourceChanged:
    return "The source file changed while it was copied";
  case WinError::FileCorrupt:
    return "The file is damaged or cannot be decoded";
  case WinError::NameRefused:
    return "The target refused the name";
  case WinError::FilenameTooLong:
    return "The filename or extension is too long.";
  case WinError::FileTooLarge:
    return "The file is too large for the target's file system.";
  case WinError::DeviceNotConnected:
    return "The device is not connected.";
  case WinError::IoDevice:
    return "The request could not be performed because of an I/O device error.";
  case WinError::Cancelled:
    return "The operation was canceled by the user.";
  default:
    // Reached by numbers outside WinError, as each constant there has its case: 5000 gives "Error
    // 5000".
    return "Error " + std::to_string(Code);
  }
}

// The file system under a path: its type from the mount table, its free space from statvfs.
#include "platform/Volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>
#include <vector>

#include "platform/Ascii.h"
#include "platform/Drives.h"
#include "platform/ErrorsInternal.h"
#include "platform/MountTable.h"
#include "platform/PosixInternal.h"

std::string FileSystemType(const std::string& WindowsPath, TMountWatch* Mounts) {
  const std::string Host = ResolvedHostPath(WindowsPath);
  struct stat Info;
  if (Host.empty() || stat(Host.c_str(), &Info) != 0) return std::string();
  return FileSystemTypeNow(static_cast<std::uint64_t>(Info.st_dev), Host, Mounts);
}

bool OnBlockDevice(const std::string& WindowsPath) {
  const std::string Host = ToHostPath(WindowsPath);
  struct stat Info;
  // Memory, network and FUSE file systems without a device of their own get an anonymous device,
  // whose major number is 0.
  return !Host.empty() && stat(Host.c_str(), &Info) == 0 && major(Info.st_dev) != 0;
}

namespace {

// fuse.fusefat counts its room in KiB blocks while each file takes whole clusters, which it gives as
// the folder's st_blksize; other file systems' st_blksize is an I/O size, not a unit of room.
std::int64_t FuseFatCluster(const std::string& Host) {
  struct stat Info;
  if (::stat(Host.c_str(), &Info) != 0 || Info.st_blksize <= 0) return 0;
  if (FileSystemTypeNow(static_cast<std::uint64_t>(Info.st_dev), Host) != "fuse.fusefat") return 0;
  return static_cast<std::int64_t>(Info.st_blksize);
}

} // namespace

TFreeSpace FreeSpaceOf(const std::string& WindowsPath) {
  TFreeSpace Space;
  const std::string Host = ToHostPath(WindowsPath);
  struct statvfs Volume;
  if (Host.empty() || statvfs(Host.c_str(), &Volume) != 0 || Volume.f_blocks == 0) return Space;
  const auto Unit = static_cast<std::int64_t>(Volume.f_frsize != 0 ? Volume.f_frsize : Volume.f_bsize);
  Space.Known = true;
  Space.Cluster = Unit > 0 ? Unit : 1;
  Space.Bytes = static_cast<std::int64_t>(Volume.f_bavail) * Space.Cluster;
  // FUSE file systems give no file system id; only then is the mount table read.
  if (Volume.f_fsid == 0) Space.Cluster = std::max(Space.Cluster, FuseFatCluster(Host));
  return Space;
}

namespace {

// The root folder of the mount that holds Host: the first folder upwards that is marked as a mount
// root, or whose parent lies on another device.
std::string MountRootOf(std::string Host) {
  for (;;) {
    struct statx Info {};
    if (::statx(AT_FDCWD, Host.c_str(), 0, STATX_BASIC_STATS, &Info) != 0) return Host;
    // The mark is tested before the devices are compared, because a bind mount can share its
    // parent's device number. The test for "/" ends the climb.
    if (MarkedMountRoot(Info) || Host == "/") return Host;
    const std::string Parent = HostParentOf(Host);
    struct stat Up;
    if (stat(Parent.c_str(), &Up) != 0 || makedev(Info.stx_dev_major, Info.stx_dev_minor) != Up.st_dev)
      return Host;
    Host = Parent;
  }
}

} // namespace

// False means only that another open handle holds the lock; a volume that can't be opened or
// locked doesn't stop the caller. Locking the mount root makes different paths on one volume
// compete. flock belongs to the open handle, so a second call on the same volume while FHandle
// holds the lock also returns false.
bool TVolumeLock::TryLock(const std::string& WindowsPath) {
  const std::string Host = ResolvedHostPath(WindowsPath);
  if (Host.empty()) return true;
  TUniqueFd Handle(
      RetryOnEintr([&] { return open(MountRootOf(Host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!Handle.IsOpen()) return true;
  if (RetryOnEintr([&] { return flock(Handle.Get(), LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK)
    return false;
  // The lock lasts as long as this descriptor stays open; a lock held before is dropped here,
  // after the new one is taken.
  FHandle = std::move(Handle);
  return true;
}

void TTargetRoot::Close() {
  FHandle.Reset();
  FAbsent = false;
}

namespace {

// The folder Name in the folder Parent, never through a link nor out of Parent; -1 with Error set
// where it cannot be opened. glibc has no wrapper of openat2: it is called through syscall.
int OpenFolderIn(int Parent, const std::string& Name, TSysError& Error) {
  open_how How{};
  How.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
  How.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  int Fd = static_cast<int>(
      RetryOnEintr([&] { return ::syscall(SYS_openat2, Parent, Name.c_str(), &How, sizeof How); }));
  if (Fd >= 0) return Fd;
  Error = CallFailed(TSysCall::Openat2, TErrorSide::Target);
  if (!CallUnsupported(Error)) return -1;
  // A kernel before 5.6: one name at a time, and O_NOFOLLOW refuses that name as a link.
  Fd = RetryOnEintr([&] { return ::openat(Parent, Name.c_str(), static_cast<int>(How.flags)); });
  if (Fd < 0) Error = CallFailed(TSysCall::Openat, TErrorSide::Target);
  return Fd;
}

} // namespace

TFolderOpen TTargetRoot::OpenBelow(const TTargetRoot& Parent, const std::string& Below, bool Make,
                                   TSysError& Error) {
  Close();
  Error = TSysError();
  if (Parent.Handle() < 0) {
    Error = {WinError::NotReady, 0, TSysCall::None, TErrorSide::Target};
    return TFolderOpen::Failed;
  }
  TUniqueFd Folder(RetryOnEintr([&] { return ::fcntl(Parent.Handle(), F_DUPFD_CLOEXEC, 0); }));
  std::string Host = Parent.HostPath();
  std::size_t Start = 0;
  while (Start <= Below.size()) {
    const std::size_t End = std::min(Below.find('/', Start), Below.size());
    const std::string Name = Below.substr(Start, End - Start);
    Start = End + 1;
    TUniqueFd Next(OpenFolderIn(Folder.Get(), Name, Error));
    if (!Next.IsOpen() && NoSuchEntry(Error) && Make) {
      // Another process may make it in between: taken counts as made.
      if (RetryOnEintr([&] { return ::mkdirat(Folder.Get(), Name.c_str(), 0777); }) != 0) {
        if (const TSysError Made = CallFailed(TSysCall::Mkdir, TErrorSide::Target); !NameTaken(Made)) {
          Error = Made;
          return TFolderOpen::Failed;
        }
      } else {
        // Its entry in the parent reaches the medium before anything is written in it.
        ::fsync(Folder.Get());
      }
      Next.Reset(OpenFolderIn(Folder.Get(), Name, Error));
    }
    if (!Next.IsOpen()) {
      // O_NOFOLLOW with O_DIRECTORY refuses a link as no folder: the entry itself tells.
      struct stat Entry;
      if (LinkOnTheWay(Error) ||
          (::fstatat(Folder.Get(), Name.c_str(), &Entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(Entry.st_mode)))
        return TFolderOpen::Link;
      if (!NoSuchEntry(Error) || Make) return TFolderOpen::Failed;
      // Held as absent: what tells that the target went away is the parent's.
      Error = TSysError();
      FHandle = std::move(Folder);
      FHost = Host;
      FDevice = Parent.FDevice;
      FAbsent = true;
      return TFolderOpen::Missing;
    }
    Folder = std::move(Next);
    Host += "/" + Name;
  }
  struct stat Info;
  if (fstat(Folder.Get(), &Info) != 0) {
    Error = CallFailed(TSysCall::Fstat, TErrorSide::Target);
    return TFolderOpen::Failed;
  }
  FHandle = std::move(Folder);
  FHost = Host;
  FDevice = static_cast<std::uint64_t>(Info.st_dev);
  Error = TSysError();
  return TFolderOpen::Opened;
}

bool TTargetRoot::Open(const std::string& WindowsPath) {
  Close();
  FHost = ToHostPath(WindowsPath);
  if (FHost.empty()) return false;
  FHandle.Reset(RetryOnEintr([&] { return open(FHost.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  struct stat Info;
  if (!FHandle.IsOpen() || fstat(FHandle.Get(), &Info) != 0) return false;
  FDevice = static_cast<std::uint64_t>(Info.st_dev);
  return true;
}

TFolderOpen TTargetRoot::RemakeBelow(const TTargetRoot& Parent, const std::string& Below,
                                     const std::vector<std::string>& Own, TSysError& Error) {
  Error = TSysError();
  if (Handle() < 0) return TFolderOpen::Kept;
  // What it holds, read from the held folder itself.
  std::vector<std::string> Names;
  {
    const int Listed = RetryOnEintr([&] { return ::fcntl(Handle(), F_DUPFD_CLOEXEC, 0); });
    DIR* Dir = Listed >= 0 ? ::fdopendir(Listed) : nullptr;
    if (Dir == nullptr) {
      if (Listed >= 0) ::close(Listed);
      return TFolderOpen::Kept;
    }
    ::rewinddir(Dir);
    TSysError Read;
    while (const dirent* Entry = ReadEntry(Dir, TErrorSide::Target, Read)) {
      const std::string Name = Entry->d_name;
      if (Name == "." || Name == "..") continue;
      const bool Ours = std::any_of(Own.begin(), Own.end(),
                                    [&Name](const std::string& O) { return SameIgnoringAsciiCase(Name, O); });
      if (!Ours) {
        ::closedir(Dir);
        return TFolderOpen::Kept;
      }
      Names.push_back(Name);
    }
    ::closedir(Dir);
    if (Read.Failed()) return TFolderOpen::Kept;
  }
  // The folder that holds it, and its own name there.
  const std::size_t Slash = Below.rfind('/');
  TTargetRoot Above;
  if (Slash != std::string::npos) {
    if (const TFolderOpen Opened = Above.OpenBelow(Parent, Below.substr(0, Slash), false, Error);
        Opened != TFolderOpen::Opened)
      return Opened == TFolderOpen::Link ? Opened : TFolderOpen::Failed;
  }
  const int AboveHandle = Slash == std::string::npos ? Parent.Handle() : Above.Handle();
  const std::string Name = Slash == std::string::npos ? Below : Below.substr(Slash + 1);
  for (const std::string& Entry : Names)
    if (::unlinkat(Handle(), Entry.c_str(), 0) != 0) {
      Error = CallFailed(TSysCall::Unlinkat, TErrorSide::Target);
      return TFolderOpen::Failed;
    }
  if (::unlinkat(AboveHandle, Name.c_str(), AT_REMOVEDIR) != 0) {
    Error = CallFailed(TSysCall::Rmdir, TErrorSide::Target);
    return TFolderOpen::Failed;
  }
  return OpenBelow(Parent, Below, true, Error);
}

bool TTargetRoot::Gone() const {
  struct stat Held;
  // A link count of 0 means the folder was deleted while the handle kept it alive.
  if (!FHandle.IsOpen() || fstat(FHandle.Get(), &Held) != 0 || Held.st_nlink == 0) return true;
  struct stat Now;
  // The path is looked up afresh, since the handle still reaches the old file system after another
  // is mounted there or it is detached.
  return stat(FHost.c_str(), &Now) != 0 || static_cast<std::uint64_t>(Now.st_dev) != FDevice;
}

bool TTargetRoot::EntryIdentity(const std::string& Below, TFileIdentity& Id) const {
  struct stat Info;
  if (!FHandle.IsOpen() || FAbsent || fstatat(FHandle.Get(), Below.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  Id = IdentityOf(Info);
  return true;
}

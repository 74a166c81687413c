// The file system under a path: its type from the mount table, its free space from statvfs.
#include "platform/Volumes.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "platform/Drives.h"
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

TFreeSpace FreeSpaceOf(const std::string& WindowsPath) {
  TFreeSpace Space;
  const std::string Host = ToHostPath(WindowsPath);
  struct statvfs Volume;
  if (Host.empty() || statvfs(Host.c_str(), &Volume) != 0 || Volume.f_blocks == 0) return Space;
  const auto Unit = static_cast<std::int64_t>(Volume.f_frsize != 0 ? Volume.f_frsize : Volume.f_bsize);
  Space.Known = true;
  Space.Cluster = Unit > 0 ? Unit : 1;
  Space.Bytes = static_cast<std::int64_t>(Volume.f_bavail) * Space.Cluster;
  return Space;
}

namespace {

// The root folder of the mount that holds Host: the first folder upwards that is marked as a mount
// root, or whose parent lies on another device.
std::string MountRootOf(std::string Host) {
  for (;;) {
    struct statx Info {};
    if (::statx(AT_FDCWD, Host.c_str(), 0, STATX_BASIC_STATS, &Info) != 0) return Host;
    if (MarkedMountRoot(Info) || Host == "/") return Host;
    const std::string Parent = HostParentOf(Host);
    struct stat Up;
    if (stat(Parent.c_str(), &Up) != 0 || makedev(Info.stx_dev_major, Info.stx_dev_minor) != Up.st_dev)
      return Host;
    Host = Parent;
  }
}

} // namespace

bool TVolumeLock::TryLock(const std::string& WindowsPath) {
  const std::string Host = ResolvedHostPath(WindowsPath);
  if (Host.empty()) return true;
  TUniqueFd Handle(
      RetryOnEintr([&] { return open(MountRootOf(Host).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!Handle.IsOpen()) return true;
  if (RetryOnEintr([&] { return flock(Handle.Get(), LOCK_EX | LOCK_NB); }) != 0 && errno == EWOULDBLOCK)
    return false;
  FHandle = std::move(Handle);
  return true;
}

void TTargetRoot::Close() {
  FHandle.Reset();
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

bool TTargetRoot::Gone() const {
  struct stat Held;
  if (!FHandle.IsOpen() || fstat(FHandle.Get(), &Held) != 0 || Held.st_nlink == 0) return true;
  struct stat Now;
  return stat(FHost.c_str(), &Now) != 0 || static_cast<std::uint64_t>(Now.st_dev) != FDevice;
}

bool TTargetRoot::EntryIdentity(const std::string& Below, TFileIdentity& Id) const {
  struct stat Info;
  if (!FHandle.IsOpen() || fstatat(FHandle.Get(), Below.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
  Id = IdentityOf(Info);
  return true;
}

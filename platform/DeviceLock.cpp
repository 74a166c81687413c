// The lock of a stick, in a file named after its block device's number.
#include "platform/DeviceLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/Drives.h"
#include "platform/Environment.h"
#include "platform/Errors.h"
#include "platform/MountTable.h"
#include "platform/PosixInternal.h"

namespace {

std::string ErrnoText(int Errno) {
  return SysErrorMessage(WinErrorFromErrno(Errno));
}

} // namespace

TLockState TDeviceLock::Fail(std::string Reason) {
  FHandle.Reset();
  FReason = std::move(Reason);
  return TLockState::Failed;
}

std::string TDeviceLock::Folder() {
  const std::string Chosen = EnvironmentValue("TROVAMEL_LOCK_FOLDER");
  return !Chosen.empty() && Chosen[0] == '/' ? Chosen : std::string(kFolder);
}

std::optional<TMountDevice> TDeviceLock::MountOf(const std::string& WindowsPath, TMountWatch* Mounts) {
  const std::string Host = ResolvedHostPath(WindowsPath);
  struct stat Target;
  if (Host.empty() || stat(Host.c_str(), &Target) != 0) return std::nullopt;
  TMountWatch Fresh;
  return MountDeviceIn(MountsNow(Mounts, Fresh), static_cast<std::uint64_t>(Target.st_dev), Host,
                       BlockDeviceAt);
}

TLockState TDeviceLock::TryLock(const std::string& WindowsPath, const std::string& Folder,
                                TMountWatch* Mounts) {
  FHandle.Reset();
  FFile.clear();
  FReason.clear();
  FMount = {};
  const std::string Host = ResolvedHostPath(WindowsPath);
  struct stat Target;
  if (Host.empty()) return Fail(SysErrorMessage(WinError::PathNotFound));
  if (stat(Host.c_str(), &Target) != 0) return Fail(ErrnoText(errno));
  TMountWatch Fresh;
  FMount =
      MountDeviceIn(MountsNow(Mounts, Fresh), static_cast<std::uint64_t>(Target.st_dev), Host, BlockDeviceAt);
  // No lock keeps two drivers of one stick from corrupting it: nothing is taken.
  if (!FMount.Rivals.empty()) return TLockState::Rivals;
  const auto Device = static_cast<dev_t>(FMount.Device);
  FFile =
      Folder + "/trovamel-" + std::to_string(major(Device)) + ":" + std::to_string(minor(Device)) + ".lock";

  // Read access is all flock needs, and it opens a file another user made readable. O_NONBLOCK: a
  // pipe put in its place must not hang the open. A file made by someone else is opened without
  // O_CREAT, which a sticky folder may refuse for others' files.
  constexpr int Flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int Try = 0; Try < 3 && !FHandle.IsOpen(); ++Try) {
    FHandle.Reset(RetryOnEintr([&] { return ::open(FFile.c_str(), Flags); }));
    if (FHandle.IsOpen()) break;
    if (errno != ENOENT) break;
    FHandle.Reset(RetryOnEintr([&] { return ::open(FFile.c_str(), Flags | O_CREAT | O_EXCL, 0666); }));
    // The umask took bits off: every user's runs must open it.
    if (FHandle.IsOpen() && ::fchmod(FHandle.Get(), 0666) != 0) return Fail(ErrnoText(errno));
    if (!FHandle.IsOpen() && errno != EEXIST) break;
  }
  if (!FHandle.IsOpen()) {
    if (errno == ELOOP) return Fail("it is a symbolic link, which is never followed");
    return Fail(ErrnoText(errno));
  }
  struct stat Info;
  if (::fstat(FHandle.Get(), &Info) != 0) return Fail(ErrnoText(errno));
  if (!S_ISREG(Info.st_mode)) return Fail("it is not a regular file");
  if (RetryOnEintr([&] { return ::flock(FHandle.Get(), LOCK_EX | LOCK_NB); }) != 0) {
    if (errno == EWOULDBLOCK) {
      FHandle.Reset();
      return TLockState::Busy;
    }
    return Fail(ErrnoText(errno));
  }
  return TLockState::Taken;
}

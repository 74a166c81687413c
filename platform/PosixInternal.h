// POSIX helpers shared by the platform layer's sources; not part of its interface and not installed.
#pragma once

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/FileIdentity.h"

// Calls Call again for as long as it fails (-1) for a signal. Never for close(): see TUniqueFd.
template <class TCall> auto RetryOnEintr(TCall&& Call) -> decltype(Call()) {
  decltype(Call()) Result;
  do {
    Result = Call();
  } while (Result == -1 && errno == EINTR);
  return Result;
}

// A directory stream from opendir or fdopendir, closed when it goes.
struct TDirCloser {
  void operator()(DIR* Dir) const { ::closedir(Dir); }
};
using TUniqueDir = std::unique_ptr<DIR, TDirCloser>;

inline TFileIdentity IdentityOf(const struct stat& Info) {
  return {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
}

inline TFileIdentity IdentityOf(const struct statx& Info) {
  return {static_cast<std::uint64_t>(makedev(Info.stx_dev_major, Info.stx_dev_minor)),
          static_cast<std::uint64_t>(Info.stx_ino)};
}

// True when statx marks the folder as the root of a mount: a file system mounted there, or a bind
// mount, which keeps the device of the disk it came from.
inline bool MarkedMountRoot(const struct statx& Info) {
  return (Info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
         (Info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

// The folder that holds an absolute host path, trailing slashes aside; "/" for "/" itself.
inline std::string HostParentOf(const std::string& Host) {
  std::string Parent = Host;
  while (Parent.size() > 1 && Parent.back() == '/')
    Parent.pop_back();
  const std::size_t Slash = Parent.find_last_of('/');
  Parent.resize(Slash == std::string::npos || Slash == 0 ? 1 : Slash);
  return Parent;
}

inline std::int64_t Nanoseconds(const struct timespec& T) {
  return static_cast<std::int64_t>(T.tv_sec) * 1'000'000'000 + T.tv_nsec;
}

// Identities of a folder and its entries, from one handle on the folder.
#include "platform/FolderIdentities.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "platform/Drives.h"
#include "platform/PosixInternal.h"

// Holds one descriptor on a folder: Open sets it, and Of and Links ask relative to it, so they
// keep to that folder even if its path is renamed. Until an Open succeeds, Of gives false and
// Links an empty list.
bool TFolderIdentities::Open(const std::string& WindowsFolder) {
  FHandle.Reset();
  const std::string Host = ToHostPath(WindowsFolder);
  if (Host.empty()) return false;
  FHandle.Reset(RetryOnEintr([&] { return ::open(Host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  struct stat Info;
  if (!FHandle.IsOpen() || ::fstat(FHandle.Get(), &Info) != 0) {
    FHandle.Reset();
    return false;
  }
  FFolder = IdentityOf(Info);
  return true;
}

bool TFolderIdentities::Of(const std::string& Name, TFileIdentity& Id) const {
  struct stat Info;
  if (!FHandle.IsOpen() || ::fstatat(FHandle.Get(), Name.c_str(), &Info, 0) != 0) return false;
  Id = IdentityOf(Info);
  return true;
}

std::vector<std::string> TFolderIdentities::Links() const {
  std::vector<std::string> Names;
  // fdopendir takes over the descriptor it is given, so give it its own.
  TUniqueFd Own(FHandle.IsOpen() ? ::fcntl(FHandle.Get(), F_DUPFD_CLOEXEC, 0) : -1);
  if (!Own.IsOpen()) return Names;
  TUniqueDir Dir(::fdopendir(Own.Get()));
  if (!Dir) return Names;
  // The stream closes the descriptor from here on. The duplicate shares its read position with
  // FHandle, so without the rewind a second call would start at the end.
  Own.Release();
  ::rewinddir(Dir.get());
  while (const dirent* Entry = ::readdir(Dir.get())) {
    bool Link = Entry->d_type == DT_LNK;
    // Some file systems give no entry type; an entry whose stat then fails counts as no link.
    if (Entry->d_type == DT_UNKNOWN) {
      struct stat Info;
      Link =
          ::fstatat(FHandle.Get(), Entry->d_name, &Info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(Info.st_mode);
    }
    if (Link) Names.emplace_back(Entry->d_name);
  }
  return Names;
}

// The shell's delete by wildcard pattern: matching files in a folder tree, never through a link.
#include "platform/Shell.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/ErrorsInternal.h"
#include "platform/Listing.h"
#include "platform/PosixInternal.h"
#include "platform/UniqueFd.h"

namespace {

struct TEntry {
  std::string Name;
  bool IsFolder = false;
};

// True when the open folder is the root of a mount: a file system mounted there, or a bind mount,
// which keeps the device of the disk it came from.
bool IsMountRoot(int Folder) {
  struct statx Info {};
  if (::statx(Folder, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &Info) != 0) return true;
  return MarkedMountRoot(Info);
}

// Every entry but "." and "..", telling folders (not links to them) apart. Read whole before any
// deletion, so deleting does not disturb the reading.
TSysError ReadEntries(int Folder, std::vector<TEntry>& Entries) {
  // fdopendir takes over the descriptor it is given, so give it its own.
  TUniqueFd Own(::fcntl(Folder, F_DUPFD_CLOEXEC, 0));
  if (!Own.IsOpen()) return CallFailed(TSysCall::Openat, TErrorSide::Target);
  TUniqueDir Dir(::fdopendir(Own.Get()));
  if (!Dir) return CallFailed(TSysCall::Openat, TErrorSide::Target);
  Own.Release();
  ::rewinddir(Dir.get());
  for (;;) {
    TSysError Error;
    const dirent* Item = ReadEntry(Dir.get(), TErrorSide::Target, Error);
    if (Item == nullptr) {
      if (Error.Failed()) return Error;
      break;
    }
    std::string Name = Item->d_name;
    if (Name == "." || Name == "..") continue;
    // Such a name has no Windows form: the program never sees it, so it never deletes it.
    if (Name.find('\\') != std::string::npos) continue;
    bool IsFolder = Item->d_type == DT_DIR;
    if (Item->d_type == DT_UNKNOWN) {
      struct stat Info {};
      if (::fstatat(Folder, Item->d_name, &Info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      IsFolder = S_ISDIR(Info.st_mode);
    }
    Entries.push_back({std::move(Name), IsFolder});
  }
  return TSysError();
}

class TPatternDeleter {
public:
  using TFoundEvent = std::function<void(const TTargetFile& File)>;

  TPatternDeleter(std::string Mask, const std::function<bool()>& Stop, const TFoundEvent* ListOnly = nullptr,
                  std::unordered_set<TFileIdentity>* Entered = nullptr, const TEntersFolder* Enters = nullptr)
      : FMask(std::move(Mask)), FStop(Stop), FListOnly(ListOnly), FEntered(Entered), FEnters(Enters) {}

  bool Stopped() {
    if (!FStopped && FStop) FStopped = FStop();
    return FStopped;
  }

  // Folder is open; WindowsFolder is its name for messages, ending with "\", HostFolder its host
  // path, ending with "/", and Below its path below the folder walked ("" there, else ending "/").
  void DeleteIn(int Folder, const std::string& WindowsFolder, const std::string& HostFolder,
                const std::string& Below = "") {
    struct stat Info {};
    if (::fstat(Folder, &Info) != 0)
      return Fail(WindowsFolder, CallFailed(TSysCall::Fstat, TErrorSide::Target));
    // A bind mount can show a folder inside itself; walk each folder once.
    if (!FVisited.insert(IdentityOf(Info)).second) return;
    if (FVisited.size() == 1) FDevice = Info.st_dev;
    if (FEntered != nullptr) FEntered->insert(IdentityOf(Info));

    std::vector<TEntry> Entries;
    if (const TSysError Error = ReadEntries(Folder, Entries); Error.Failed())
      return Fail(WindowsFolder, Error);

    for (const TEntry& Entry : Entries) {
      if (Stopped()) return;
      const std::string WindowsName = WindowsFolder + Entry.Name;
      if (Entry.IsFolder) {
        if (FEnters != nullptr && *FEnters && !(*FEnters)(Below + Entry.Name)) continue;
        // O_NOFOLLOW: a folder swapped for a link since it was listed is refused, not followed.
        TUniqueFd SubHandle(RetryOnEintr([&] {
          return ::openat(Folder, Entry.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }));
        if (!SubHandle.IsOpen()) {
          // It became a file (or a link) meanwhile: treat it as one.
          if (const TSysError Error = CallFailed(TSysCall::Openat, TErrorSide::Target);
              NoLongerAFolder(Error))
            DeleteFileEntry(Folder, Entry.Name, WindowsName, HostFolder, Below);
          else
            Fail(WindowsName, Error);
          continue;
        }
        // Whatever is mounted below the target (a backup disk, the sources bound in) is not the
        // target's to clear.
        struct stat SubInfo {};
        if (::fstat(SubHandle.Get(), &SubInfo) != 0 || SubInfo.st_dev != FDevice ||
            IsMountRoot(SubHandle.Get()))
          continue;
        DeleteIn(SubHandle.Get(), WindowsName + "\\", HostFolder + Entry.Name + "/",
                 Below + Entry.Name + "/");
      } else {
        DeleteFileEntry(Folder, Entry.Name, WindowsName, HostFolder, Below);
      }
    }
  }

  void Fail(const std::string& WindowsName, const TSysError& Error) {
    FFailures.push_back({WindowsName, Error, FListed});
    if (FFailed) return;
    FFailed = true;
    FFirstFailure = WindowsName;
    FFirstError = Error;
    FFailedAfter = FListed;
  }

  bool Failed() const { return FFailed; }
  const std::string& FirstFailure() const { return FFirstFailure; }
  const TSysError& FirstError() const { return FFirstError; }
  std::size_t FailedAfter() const { return FFailedAfter; }
  const std::vector<TWalkFailure>& Failures() const { return FFailures; }

private:
  // A name matching the mask that is not a folder: a file, or a link (the link goes, never its target).
  void DeleteFileEntry(int Folder, const std::string& Name, const std::string& WindowsName,
                       const std::string& HostFolder, const std::string& Below) {
    if (!MatchesListingMask(Name, FMask)) return;
    if (FListOnly != nullptr) {
      struct stat Info {};
      if (::fstatat(Folder, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) return;
      ++FListed;
      (*FListOnly)({Below + Name, HostFolder + Name,
                    S_ISREG(Info.st_mode) ? static_cast<std::int64_t>(Info.st_size) : 0, IdentityOf(Info),
                    static_cast<std::int64_t>(Info.st_mtim.tv_sec) * 1000000000 + Info.st_mtim.tv_nsec});
      return;
    }
    if (RetryOnEintr([&] { return ::unlinkat(Folder, Name.c_str(), 0); }) != 0) {
      // Gone already: nothing left to delete. A folder put in its place stays.
      if (const TSysError Error = CallFailed(TSysCall::Unlinkat, TErrorSide::Target); !NothingToDelete(Error))
        Fail(WindowsName, Error);
    }
  }

  std::string FMask;
  const std::function<bool()>& FStop;
  const TFoundEvent* FListOnly;
  std::unordered_set<TFileIdentity>* FEntered;
  const TEntersFolder* FEnters;
  bool FStopped = false;
  dev_t FDevice = 0;
  std::set<TFileIdentity> FVisited;
  bool FFailed = false;
  std::string FFirstFailure;
  TSysError FFirstError;
  std::size_t FListed = 0;
  std::size_t FFailedAfter = 0;
  std::vector<TWalkFailure> FFailures;
};

// Lists the files of several masks in one walk: each folder read once for every mask that enters it,
// each file matched against every mask, so that what each mask is given, and in what order, is what
// a walk of that mask alone would give.
class TMasksLister {
public:
  TMasksLister(const std::vector<TListMask>& Masks, const TMaskFoundEvent& Found,
               std::unordered_set<TFileIdentity>* Entered)
      : FMasks(Masks), FFound(Found), FEntered(Entered), FVisited(Masks.size()), FListed(Masks.size()),
        FFailures(Masks.size()) {}

  // As TPatternDeleter::DeleteIn, for the masks Active (indices into the masks, in order).
  void ListIn(int Folder, const std::string& WindowsFolder, const std::string& HostFolder,
              const std::string& Below, std::vector<std::size_t> Active) {
    struct stat Info {};
    if (::fstat(Folder, &Info) != 0)
      return Fail(Active, WindowsFolder, CallFailed(TSysCall::Fstat, TErrorSide::Target));
    // A bind mount can show a folder inside itself; each mask walks each folder once.
    std::erase_if(Active, [&](std::size_t P) { return !FVisited[P].insert(IdentityOf(Info)).second; });
    if (Active.empty()) return;
    if (Below.empty() && !FDeviceKnown) {
      FDevice = Info.st_dev;
      FDeviceKnown = true;
    }
    if (FEntered != nullptr) FEntered->insert(IdentityOf(Info));

    std::vector<TEntry> Entries;
    if (const TSysError Error = ReadEntries(Folder, Entries); Error.Failed())
      return Fail(Active, WindowsFolder, Error);

    for (const TEntry& Entry : Entries) {
      const std::string WindowsName = WindowsFolder + Entry.Name;
      if (!Entry.IsFolder) {
        ListFileEntry(Folder, Entry.Name, HostFolder, Below, Active);
        continue;
      }
      std::vector<std::size_t> Entering;
      for (const std::size_t P : Active)
        if (!FMasks[P].Enters || FMasks[P].Enters(Below + Entry.Name)) Entering.push_back(P);
      if (Entering.empty()) continue;
      // O_NOFOLLOW: a folder swapped for a link since it was listed is refused, not followed.
      TUniqueFd SubHandle(RetryOnEintr([&] {
        return ::openat(Folder, Entry.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      }));
      if (!SubHandle.IsOpen()) {
        // It became a file (or a link) meanwhile: treat it as one.
        if (const TSysError Error = CallFailed(TSysCall::Openat, TErrorSide::Target); NoLongerAFolder(Error))
          ListFileEntry(Folder, Entry.Name, HostFolder, Below, Entering);
        else
          Fail(Entering, WindowsName, Error);
        continue;
      }
      // Whatever is mounted below the target is not the target's to clear.
      struct stat SubInfo {};
      if (::fstat(SubHandle.Get(), &SubInfo) != 0 || SubInfo.st_dev != FDevice ||
          IsMountRoot(SubHandle.Get()))
        continue;
      ListIn(SubHandle.Get(), WindowsName + "\\", HostFolder + Entry.Name + "/", Below + Entry.Name + "/",
             std::move(Entering));
    }
  }

  std::vector<std::vector<TWalkFailure>>& Failures() { return FFailures; }

private:
  void Fail(const std::vector<std::size_t>& Active, const std::string& WindowsName, const TSysError& Error) {
    for (const std::size_t P : Active)
      FFailures[P].push_back({WindowsName, Error, FListed[P]});
  }

  // A name that is not a folder, given to each active mask it matches; its identity asked once.
  void ListFileEntry(int Folder, const std::string& Name, const std::string& HostFolder,
                     const std::string& Below, const std::vector<std::size_t>& Active) {
    std::optional<TTargetFile> File;
    for (const std::size_t P : Active) {
      if (!MatchesListingMask(Name, FMasks[P].Mask)) continue;
      if (!File) {
        struct stat Info {};
        if (::fstatat(Folder, Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) return;
        File =
            TTargetFile{Below + Name, HostFolder + Name,
                        S_ISREG(Info.st_mode) ? static_cast<std::int64_t>(Info.st_size) : 0, IdentityOf(Info),
                        static_cast<std::int64_t>(Info.st_mtim.tv_sec) * 1000000000 + Info.st_mtim.tv_nsec};
      }
      ++FListed[P];
      FFound(P, *File);
    }
  }

  const std::vector<TListMask>& FMasks;
  const TMaskFoundEvent& FFound;
  std::unordered_set<TFileIdentity>* FEntered;
  std::vector<std::set<TFileIdentity>> FVisited;
  std::vector<std::size_t> FListed;
  std::vector<std::vector<TWalkFailure>> FFailures;
  dev_t FDevice = 0;
  bool FDeviceKnown = false;
};

} // namespace

namespace {

// Walks the folder of Pattern with a deleter of its mask, listing only when ListOnly is given.
std::unique_ptr<TPatternDeleter> WalkPattern(const std::string& Pattern, const std::function<bool()>& Stop,
                                             const TPatternDeleter::TFoundEvent* ListOnly) {
  const std::string Full = ExpandFileName(Pattern);
  const std::size_t Cut = Full.find_last_of("\\:");
  const std::string WindowsFolder = Cut == std::string::npos ? std::string() : Full.substr(0, Cut + 1);
  const std::string Mask = Cut == std::string::npos ? Full : Full.substr(Cut + 1);

  auto Deleter = std::make_unique<TPatternDeleter>(Mask, Stop, ListOnly);
  std::string HostFolder = ToHostPath(WindowsFolder);
  if (HostFolder.empty()) {
    Deleter->Fail(WindowsFolder, OwnError(WinError::PathNotFound, TErrorSide::Target));
    return Deleter;
  }
  // The root itself is what the caller named, links and all; below it no link is followed.
  const TUniqueFd RootHandle(
      RetryOnEintr([&] { return ::open(HostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!RootHandle.IsOpen()) {
    Deleter->Fail(WindowsFolder, CallFailed(TSysCall::Open, TErrorSide::Target));
    return Deleter;
  }
  if (HostFolder.back() != '/') HostFolder += '/';
  Deleter->DeleteIn(RootHandle.Get(), WindowsFolder, HostFolder);
  return Deleter;
}

} // namespace

void ShowDeleteFailure(const std::string& WindowsName, TOSError Error) {
  MessageBox("Cannot delete " + WindowsName + ": " + SysErrorMessage(Error), "Trovamel",
             MB_OK | MB_ICONERROR);
}

bool ShellDeleteFiles(const std::string& Pattern, const std::function<bool()>& Stop) {
  const auto Deleter = WalkPattern(Pattern, Stop, nullptr);
  if (!Deleter->Failed()) return true;
  ShowDeleteFailure(Deleter->FirstFailure(), Deleter->FirstError().Number);
  return false;
}

bool ShellListFiles(const std::string& Pattern,
                    const std::function<void(const std::string& HostPath, std::int64_t Size)>& Found) {
  const TPatternDeleter::TFoundEvent Each = [&Found](const TTargetFile& File) {
    Found(File.HostPath, File.Size);
  };
  return !WalkPattern(Pattern, nullptr, &Each)->Failed();
}

std::vector<TWalkFailure> ShellListMasksAt(const TTargetRoot& Root, const std::string& WindowsFolder,
                                           const std::vector<TListMask>& Masks, const TMaskFoundEvent& Found,
                                           std::unordered_set<TFileIdentity>* Entered,
                                           std::vector<std::vector<TWalkFailure>>* Every) {
  std::vector<TWalkFailure> First(Masks.size());
  if (Every != nullptr) Every->assign(Masks.size(), {});
  // The walk takes its own handle: the root's stays where it is for the deletions.
  const TUniqueFd Handle(Root.Handle() < 0 ? -1 : ::fcntl(Root.Handle(), F_DUPFD_CLOEXEC, 0));
  if (!Handle.IsOpen()) {
    const TWalkFailure NotReady{WindowsFolder, OwnError(WinError::NotReady, TErrorSide::Target), 0};
    First.assign(Masks.size(), NotReady);
    if (Every != nullptr) Every->assign(Masks.size(), {NotReady});
    return First;
  }
  std::string HostFolder = ToHostPath(WindowsFolder);
  if (HostFolder.empty() || HostFolder.back() != '/') HostFolder += '/';
  TMasksLister Lister(Masks, Found, Entered);
  std::vector<std::size_t> All(Masks.size());
  for (std::size_t P = 0; P < All.size(); ++P)
    All[P] = P;
  Lister.ListIn(Handle.Get(), WindowsFolder, HostFolder, "", std::move(All));
  for (std::size_t P = 0; P < Masks.size(); ++P)
    if (!Lister.Failures()[P].empty()) First[P] = Lister.Failures()[P].front();
  if (Every != nullptr) *Every = std::move(Lister.Failures());
  return First;
}

TWalkFailure ShellListFilesAt(const TTargetRoot& Root, const std::string& WindowsFolder,
                              const std::string& Mask,
                              const std::function<void(const TTargetFile& File)>& Found,
                              std::unordered_set<TFileIdentity>* Entered, std::vector<TWalkFailure>* Every,
                              const TEntersFolder& Enters) {
  std::vector<std::vector<TWalkFailure>> Failures;
  const std::vector<TWalkFailure> First = ShellListMasksAt(
      Root, WindowsFolder, {{Mask, Enters}}, [&Found](std::size_t, const TTargetFile& File) { Found(File); },
      Entered, &Failures);
  if (Every != nullptr) Every->insert(Every->end(), Failures[0].begin(), Failures[0].end());
  return First[0];
}

TSysError ShellDeleteFileAt(const TTargetRoot& Root, const std::string& Path, const TFileIdentity& Identity) {
  const TSysError Missing = OwnError(WinError::FileNotFound, TErrorSide::Target);
  struct stat RootInfo {};
  if (Root.Handle() < 0) return OwnError(WinError::NotReady, TErrorSide::Target);
  if (::fstat(Root.Handle(), &RootInfo) != 0) return CallFailed(TSysCall::Fstat, TErrorSide::Target);
  // Each folder on the way from the one before: a folder swapped for a link, or a mount put in its
  // place, since the listing is not followed.
  TUniqueFd Folder(::fcntl(Root.Handle(), F_DUPFD_CLOEXEC, 0));
  if (!Folder.IsOpen()) return CallFailed(TSysCall::Openat, TErrorSide::Target);
  std::size_t Start = 0;
  for (std::size_t Slash = Path.find('/'); Slash != std::string::npos; Slash = Path.find('/', Start)) {
    const std::string Name = Path.substr(Start, Slash - Start);
    TUniqueFd Next(RetryOnEintr([&] {
      return ::openat(Folder.Get(), Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }));
    if (!Next.IsOpen()) {
      const TSysError Error = CallFailed(TSysCall::Openat, TErrorSide::Target);
      return NothingToDelete(Error) || NoLongerAFolder(Error) ? Missing : Error;
    }
    struct stat Info {};
    if (::fstat(Next.Get(), &Info) != 0) return CallFailed(TSysCall::Fstat, TErrorSide::Target);
    if (Info.st_dev != RootInfo.st_dev) return Missing;
    Folder = std::move(Next);
    Start = Slash + 1;
  }
  const std::string Leaf = Path.substr(Start);
  struct stat Info {};
  if (::fstatat(Folder.Get(), Leaf.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
    const TSysError Error = CallFailed(TSysCall::Stat, TErrorSide::Target);
    return NothingToDelete(Error) ? Missing : Error;
  }
  // Something else under the planned name is not what the plan listed: it stays.
  if (IdentityOf(Info) != Identity || S_ISDIR(Info.st_mode)) return Missing;
  if (RetryOnEintr([&] { return ::unlinkat(Folder.Get(), Leaf.c_str(), 0); }) != 0) {
    const TSysError Error = CallFailed(TSysCall::Unlinkat, TErrorSide::Target);
    return NothingToDelete(Error) ? Missing : Error;
  }
  return TSysError();
}

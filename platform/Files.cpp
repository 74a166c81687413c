// Files by Windows path on POSIX calls; every failure leaves as a Windows error number, read by
// ErrorsInternal.h's readers with the call that gave it.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/ErrorsInternal.h"
#include "platform/PosixInternal.h"
#include "platform/Volumes.h"

namespace {

// One call moves at most this much, well inside what read(2) and write(2) take.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

// A path that maps to nothing (unmapped drive, UNC, no drive) fails as a missing drive does on Windows.
bool MapPath(const std::string& Path, std::string& Host, TSysError& Error, TErrorSide Side) {
  Host = ToHostPath(Path);
  Error = Host.empty() ? OwnError(WinError::PathNotFound, Side) : TSysError();
  return !Host.empty();
}

int OpenRetrying(const std::string& Host, int Flags, mode_t Mode = 0) {
  return RetryOnEintr([&] { return open(Host.c_str(), Flags | O_CLOEXEC, Mode); });
}

// Calls Attempt with the host path as written and, when that fails and ToHostPath finds another
// spelling, once more with that one. A name that exists as written is what ToHostPath gives too, so
// the answer is ToHostPath's without its lookup of every component. Host is the path tried last and
// Error, when asked for, that attempt's failure read as Call on Side; Host is "" when the path maps
// to nothing.
template <class TAttempt>
bool TryHostPath(const std::string& Path, std::string& Host, TAttempt Attempt, TSysCall Call, TErrorSide Side,
                 TSysError* Error) {
  const auto Fail = [&](TSysError Failure) {
    if (Error != nullptr) *Error = std::move(Failure);
    return false;
  };
  if (Error != nullptr) *Error = TSysError();
  Host = ToHostPathAsWritten(Path);
  if (Host.empty()) return Fail(OwnError(WinError::PathNotFound, Side));
  if (Attempt(Host)) return true;
  // Read before the lookup below can change errno; most names missing as written have no other.
  const TSysError First = Error != nullptr ? CallFailedAt(Call, Side, Host) : TSysError();
  std::string Found = ToHostPath(Path);
  if (Found.empty() || Found == Host) return Fail(First);
  Host = std::move(Found);
  if (Attempt(Host)) return true;
  return Fail(Error != nullptr ? CallFailedAt(Call, Side, Host) : TSysError());
}

TFileFacts FactsOf(const struct stat& Info) {
  TFileFacts Facts;
  Facts.Size = static_cast<std::int64_t>(Info.st_size);
  Facts.Identity = IdentityOf(Info);
  Facts.ModifiedNs = Nanoseconds(Info.st_mtim);
  Facts.ChangedNs = Nanoseconds(Info.st_ctim);
  return Facts;
}

// Keeps a handle opened with O_NONBLOCK (a pipe would otherwise wait for its other end) only when it
// is a regular file, as only those are files to this program, and then lets it block again.
int KeepRegular(int Handle, int Flags, TErrorSide Side, TSysError& Error, TFileFacts* Facts = nullptr) {
  TUniqueFd Guard(Handle);
  struct stat Info;
  if (fstat(Guard.Get(), &Info) != 0) {
    Error = CallFailed(TSysCall::Fstat, Side);
    return -1;
  }
  if (!S_ISREG(Info.st_mode)) {
    Error = OwnError(WinError::AccessDenied, Side);
    return -1;
  }
  // F_SETFL changes only the status flags (O_NONBLOCK among them) and ignores the others.
  (void)fcntl(Guard.Get(), F_SETFL, Flags & ~O_NONBLOCK);
  if (Facts != nullptr) *Facts = FactsOf(Info);
  Error = TSysError();
  return Guard.Release();
}

int OpenRegular(const std::string& Host, int Flags, mode_t Mode, TErrorSide Side, TSysError& Error) {
  // An exclusive creation makes a new regular file or fails: there is nothing to check.
  const bool New = (Flags & O_CREAT) != 0 && (Flags & O_EXCL) != 0;
  const int Handle = OpenRetrying(Host, New ? Flags : Flags | O_NONBLOCK, Mode);
  if (Handle < 0) {
    Error = (Flags & O_CREAT) != 0 ? CreateFailedAt(TSysCall::Open, Side, Host, New)
                                   : CallFailedAt(TSysCall::Open, Side, Host);
    return -1;
  }
  if (New) {
    Error = TSysError();
    return Handle;
  }
  return KeepRegular(Handle, Flags, Side, Error);
}

bool StatHost(const std::string& Path, struct stat& Info) {
  std::string Host;
  return TryHostPath(
      Path, Host, [&Info](const std::string& H) { return stat(H.c_str(), &Info) == 0; }, TSysCall::Stat,
      TErrorSide::None, nullptr);
}

} // namespace

TFile TFile::OpenRead(const std::string& Path, TSysError& Error) {
  TFileFacts Unused;
  return OpenRead(Path, Error, Unused);
}

TFile TFile::OpenRead(const std::string& Path, TSysError& Error, TFileFacts& Facts) {
  Facts = TFileFacts();
  std::string Host;
  int Handle = -1;
  const auto Open = [&Handle](const std::string& H) {
    Handle = OpenRetrying(H, O_RDONLY | O_NONBLOCK);
    return Handle >= 0;
  };
  if (!TryHostPath(Path, Host, Open, TSysCall::Open, TErrorSide::Source, &Error)) return TFile();
  return TFile(KeepRegular(Handle, O_RDONLY, TErrorSide::Source, Error, &Facts), TErrorSide::Source);
}

TFile TFile::OpenReadIn(const TTargetRoot& Root, const std::string& Name, TSysError& Error) {
  if (Root.Handle() < 0) {
    Error = OwnError(WinError::NotReady, TErrorSide::Source);
    return TFile();
  }
  // Told before the open: a device there could answer its open, and a link lead anywhere.
  struct stat Info;
  if (fstatat(Root.Handle(), Name.c_str(), &Info, AT_SYMLINK_NOFOLLOW) != 0) {
    Error = CallFailed(TSysCall::Stat, TErrorSide::Source);
    return TFile();
  }
  if (!S_ISREG(Info.st_mode)) {
    Error = OwnError(WinError::AccessDenied, TErrorSide::Source);
    return TFile();
  }
  // O_NOFOLLOW and O_NONBLOCK: whatever took the name since is refused by the open or by KeepRegular.
  const int Handle = RetryOnEintr(
      [&] { return openat(Root.Handle(), Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (Handle < 0) {
    Error = CallFailed(TSysCall::Openat, TErrorSide::Source);
    return TFile();
  }
  return TFile(KeepRegular(Handle, O_RDONLY, TErrorSide::Source, Error), TErrorSide::Source);
}

TFile TFile::OpenAppendIn(const TTargetRoot& Root, const std::string& Name, TSysError& Error) {
  if (Root.Handle() < 0) {
    Error = OwnError(WinError::NotReady, TErrorSide::Target);
    return TFile();
  }
  const int Handle = RetryOnEintr([&] {
    return openat(Root.Handle(), Name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  });
  if (Handle < 0) {
    Error = CallFailed(TSysCall::Openat, TErrorSide::Target);
    return TFile();
  }
  // O_APPEND is a status flag: kept when the others are set.
  return TFile(KeepRegular(Handle, O_WRONLY | O_APPEND, TErrorSide::Target, Error), TErrorSide::Target);
}

TFile TFile::Create(const std::string& Path, bool Exclusive, TSysError& Error) {
  // The last name goes to the target as written: it knows whether it ignores case, and a missing
  // name then costs no search of its folder for another spelling.
  const std::string Host = ToHostPathToCreate(Path);
  if (Host.empty()) {
    Error = OwnError(WinError::PathNotFound, TErrorSide::Target);
    return TFile();
  }
  const int Flags = O_WRONLY | O_CREAT | (Exclusive ? O_EXCL : O_TRUNC);
  return TFile(OpenRegular(Host, Flags, 0666, TErrorSide::Target, Error), TErrorSide::Target);
}

TSysError TFile::Failed(TSysCall Call) const {
  return Call == TSysCall::Write ? WriteFailedOn(Call, FSide, FHandle.Get()) : CallFailed(Call, FSide);
}

TSysError TFile::Read(void* Buffer, std::size_t Count, std::size_t& Done) {
  Done = 0;
  if (!IsOpen()) return NotOpen();
  auto* Bytes = static_cast<char*>(Buffer);
  // A regular file gives short reads only at its end, but a signal may cut one short: keep going.
  while (Done < Count) {
    const ssize_t Got =
        RetryOnEintr([&] { return read(FHandle.Get(), Bytes + Done, std::min(Count - Done, kMaxChunk)); });
    if (Got < 0) return Failed(TSysCall::Read);
    if (Got == 0) break;
    Done += static_cast<std::size_t>(Got);
  }
  return {};
}

TSysError TFile::ReadAt(std::int64_t Offset, void* Buffer, std::size_t Count, std::size_t& Done) const {
  Done = 0;
  if (!IsOpen() || Offset < 0) return NotOpen();
  auto* Bytes = static_cast<char*>(Buffer);
  while (Done < Count) {
    const ssize_t Got = RetryOnEintr([&] {
      return pread(FHandle.Get(), Bytes + Done, std::min(Count - Done, kMaxChunk),
                   static_cast<off_t>(Offset + static_cast<std::int64_t>(Done)));
    });
    if (Got < 0) return Failed(TSysCall::Read);
    if (Got == 0) break;
    Done += static_cast<std::size_t>(Got);
  }
  return {};
}

TSysError TFile::Write(const void* Buffer, std::size_t Count, std::size_t& Done) {
  Done = 0;
  if (!IsOpen()) return NotOpen();
  const auto* Bytes = static_cast<const char*>(Buffer);
  while (Done < Count) {
    const ssize_t Put =
        RetryOnEintr([&] { return write(FHandle.Get(), Bytes + Done, std::min(Count - Done, kMaxChunk)); });
    if (Put < 0) return Failed(TSysCall::Write);
    // Nothing stored without an error: the medium is full.
    if (Put == 0) return {WinError::DiskFull, 0, TSysCall::Write, FSide};
    Done += static_cast<std::size_t>(Put);
  }
  return {};
}

TSysError TFile::Size(std::int64_t& Bytes) const {
  TFileFacts Found;
  const TSysError Error = Facts(Found);
  Bytes = Found.Size;
  return Error;
}

TSysError TFile::Identity(TFileIdentity& Id) const {
  TFileFacts Found;
  const TSysError Error = Facts(Found);
  Id = Found.Identity;
  return Error;
}

TSysError TFile::Facts(TFileFacts& Facts) const {
  Facts = TFileFacts();
  if (!IsOpen()) return NotOpen();
  struct stat Info;
  if (fstat(FHandle.Get(), &Info) != 0) return Failed(TSysCall::Fstat);
  Facts = FactsOf(Info);
  return {};
}

TSysError TFile::Flush() {
  if (!IsOpen()) return NotOpen();
  return RetryOnEintr([&] { return fsync(FHandle.Get()); }) == 0 ? TSysError() : Failed(TSysCall::Fsync);
}

TSysError TFile::FlushFileSystem() {
  if (!IsOpen()) return NotOpen();
  return RetryOnEintr([&] { return syncfs(FHandle.Get()); }) == 0 ? TSysError() : Failed(TSysCall::Syncfs);
}

void TFile::AdviseSequential() {
  if (IsOpen()) posix_fadvise(FHandle.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

void TFile::StartWriteBack() const {
  // Only a hint to keep dirty pages from piling up; Flush still decides what is on the medium.
  if (IsOpen()) sync_file_range(FHandle.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

TFile TFile::Duplicate() const {
  if (!IsOpen()) return TFile();
  return TFile(fcntl(FHandle.Get(), F_DUPFD_CLOEXEC, 0), FSide);
}

TSysError TFile::Close() {
  return FHandle.Reset() ? TSysError() : Failed(TSysCall::Close);
}

bool FileExists(const std::string& Path) {
  struct stat Info;
  return StatHost(Path, Info) && S_ISREG(Info.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat Info;
  return StatHost(Path, Info) && S_ISDIR(Info.st_mode);
}

TSysError DeleteFile(const std::string& Path) {
  std::string Host;
  TSysError Error;
  if (!MapPath(Path, Host, Error, TErrorSide::Target)) return Error;
  if (RetryOnEintr([&] { return unlink(Host.c_str()); }) != 0)
    return CallFailedAt(TSysCall::Unlink, TErrorSide::Target, Host);
  return {};
}

namespace {

// stat of the file at the Windows path Path, as the drive map and its case rules find it.
TSysError StatAt(const std::string& Path, struct stat& Info) {
  std::string Host;
  TSysError Error;
  TryHostPath(
      Path, Host, [&Info](const std::string& H) { return stat(H.c_str(), &Info) == 0; }, TSysCall::Stat,
      TErrorSide::None, &Error);
  return Error;
}

} // namespace

TSysError GetFileIdentity(const std::string& Path, TFileIdentity& Id) {
  Id = TFileIdentity();
  struct stat Info;
  if (TSysError Error = StatAt(Path, Info); Error.Failed()) return Error;
  Id = IdentityOf(Info);
  return {};
}

TSysError GetFileFacts(const std::string& Path, TFileFacts& Facts) {
  Facts = TFileFacts();
  struct stat Info;
  if (TSysError Error = StatAt(Path, Info); Error.Failed()) return Error;
  if (!S_ISREG(Info.st_mode)) return OwnError(WinError::AccessDenied);
  Facts = FactsOf(Info);
  return {};
}

namespace {

// lstat of the entry at the Windows path Path on the target, itself and never what it links to.
TSysError LstatEntry(const std::string& Path, struct stat& Info) {
  const std::string Host = ToHostPathToCreate(Path);
  if (Host.empty()) return OwnError(WinError::PathNotFound, TErrorSide::Target);
  if (lstat(Host.c_str(), &Info) != 0) return CallFailedAt(TSysCall::Stat, TErrorSide::Target, Host);
  return {};
}

} // namespace

TSysError GetEntryIdentity(const std::string& Path, TFileIdentity& Id) {
  Id = TFileIdentity();
  struct stat Info;
  if (TSysError Error = LstatEntry(Path, Info); Error.Failed()) return Error;
  Id = IdentityOf(Info);
  return {};
}

TSysError GetEntryFacts(const std::string& Path, TFileFacts& Facts) {
  Facts = TFileFacts();
  struct stat Info;
  if (TSysError Error = LstatEntry(Path, Info); Error.Failed()) return Error;
  Facts = FactsOf(Info);
  return {};
}

TSysError GetFileSize64(const std::string& Path, std::int64_t& Bytes) {
  Bytes = 0;
  TSysError Error;
  TFile File = TFile::OpenRead(Path, Error);
  if (!File.IsOpen()) return Error;
  return File.Size(Bytes);
}

TSysError FlushFolder(const std::string& Path) {
  std::string Host;
  TSysError Error;
  if (!MapPath(Path, Host, Error, TErrorSide::Target)) return Error;
  const TUniqueFd Handle(OpenRetrying(Host, O_RDONLY | O_DIRECTORY));
  if (Handle.Get() < 0) return CallFailedAt(TSysCall::Open, TErrorSide::Target, Host);
  if (RetryOnEintr([&] { return fsync(Handle.Get()); }) == 0) return {};
  return CallFailed(TSysCall::Fsync, TErrorSide::Target);
}

TSysError CreateFolder(const std::string& Path) {
  const std::string Host = ToHostPathToCreate(Path);
  TSysError Error;
  if (Host.empty())
    Error = OwnError(WinError::PathNotFound, TErrorSide::Target);
  else if (RetryOnEintr([&] { return mkdir(Host.c_str(), 0777); }) != 0)
    Error = CreateFailedAt(TSysCall::Mkdir, TErrorSide::Target, Host, true);
  // A full fuse.fusefat stick enters the name before it finds no cluster for the folder, and leaves
  // it there; an exclusive creation that failed made nothing else of that name, so it goes.
  if (Error.Number == WinError::DiskFull && Error.Errno == EPERM) (void)rmdir(Host.c_str());
  return Error;
}

namespace {

// One end of a rename: Name relative to the folder Dir (AT_FDCWD for a host path), and its host path
// for reading a failure.
struct TRenameEnd {
  int Dir;
  const std::string& Name;
  const std::string& Host;
};

TSysError RenameEntryNoReplace(const TRenameEnd& From, const TRenameEnd& To, TNoReplace& How) {
  if (How != TNoReplace::CheckFirst) {
    if (RetryOnEintr([&] {
          return renameat2(From.Dir, From.Name.c_str(), To.Dir, To.Name.c_str(), RENAME_NOREPLACE);
        }) == 0) {
      How = TNoReplace::Kernel;
      return {};
    }
    if (!NoReplaceUnsupported(How == TNoReplace::Kernel))
      return RenameFailedAt(TSysCall::Renameat2, From.Host, To.Host);
    How = TNoReplace::CheckFirst;
  }
  // The target's own lookup answers, so a case-insensitive stick finds "Song.mp3" for "song.mp3".
  struct stat Existing;
  if (fstatat(To.Dir, To.Name.c_str(), &Existing, AT_SYMLINK_NOFOLLOW) == 0)
    return OwnError(WinError::FileExists, TErrorSide::Target);
  // Only a name the target says is missing is free: a lookup that failed otherwise saw nothing, and
  // the rename would replace what stands there.
  if (TSysError Looked = CallFailed(TSysCall::Stat, TErrorSide::Target);
      Looked.Number != WinError::FileNotFound)
    return Looked;
  if (RetryOnEintr([&] { return renameat(From.Dir, From.Name.c_str(), To.Dir, To.Name.c_str()); }) == 0)
    return {};
  return RenameFailedAt(TSysCall::Rename, From.Host, To.Host);
}

TSysError RenameHostNoReplace(const std::string& HostFrom, const std::string& HostTo, TNoReplace& How) {
  return RenameEntryNoReplace({AT_FDCWD, HostFrom, HostFrom}, {AT_FDCWD, HostTo, HostTo}, How);
}

} // namespace

TSysError RenameNoReplace(const std::string& From, const std::string& To, TNoReplace& How) {
  // The name as written first: it is what a caller that made the file gives, and trying it costs no
  // lookup (on a FUSE stick, a round trip to its daemon). Only where it names nothing is the name
  // looked up ignoring case.
  const std::string AsWritten = ToHostPathAsWritten(From);
  const std::string HostTo = ToHostPathToCreate(To);
  if (AsWritten.empty() || HostTo.empty()) return OwnError(WinError::PathNotFound, TErrorSide::Target);
  TSysError Result = RenameHostNoReplace(AsWritten, HostTo, How);
  if (Result.Number != WinError::FileNotFound && Result.Number != WinError::PathNotFound) return Result;
  const std::string HostFrom = ToHostPath(From);
  if (HostFrom == AsWritten) return Result;
  return RenameHostNoReplace(HostFrom, HostTo, How);
}

TSysError RenameNoReplaceIn(const TTargetRoot& Root, const std::string& From, const std::string& To,
                            TNoReplace& How) {
  if (Root.Handle() < 0) return OwnError(WinError::NotReady, TErrorSide::Target);
  std::string Folder = Root.HostPath();
  if (Folder.empty() || Folder.back() != '/') Folder += '/';
  const std::string HostFrom = Folder + From, HostTo = Folder + To;
  return RenameEntryNoReplace({Root.Handle(), From, HostFrom}, {Root.Handle(), To, HostTo}, How);
}

TSysError RenameReplacing(const std::string& From, const std::string& To) {
  const std::string HostFrom = ToHostPath(From);
  const std::string HostTo = ToHostPathToCreate(To);
  if (HostFrom.empty() || HostTo.empty()) return OwnError(WinError::PathNotFound, TErrorSide::Target);
  if (RetryOnEintr([&] { return rename(HostFrom.c_str(), HostTo.c_str()); }) == 0) return {};
  return RenameFailedAt(TSysCall::Rename, HostFrom, HostTo);
}

void FlushAllFileSystems() {
  sync();
}

bool FolderLiesIn(const std::string& Inner, const std::string& Outer) {
  std::string Host = ResolvedHostPath(Inner);
  const std::string OuterHost = ResolvedHostPath(Outer);
  struct stat Goal;
  if (Host.empty() || OuterHost.empty() || stat(OuterHost.c_str(), &Goal) != 0) return false;
  for (;;) {
    struct stat Info;
    if (stat(Host.c_str(), &Info) == 0 && IdentityOf(Info) == IdentityOf(Goal)) return true;
    if (Host == "/") return false;
    Host = HostParentOf(Host);
  }
}

TSysError CreateEmptyFile(const std::string& Path) {
  std::string Host;
  TSysError Error;
  if (!MapPath(Path, Host, Error, TErrorSide::None)) return Error;
  const TUniqueFd Handle(OpenRetrying(Host, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK, 0666));
  if (Handle.Get() >= 0) return {};
  if (TSysError Failure = CallFailedAt(TSysCall::Open, TErrorSide::None, Host); !NameTaken(Failure))
    return Failure;
  // Something holds the name already: fine when it is a file, refused when it is a folder or the like.
  struct stat Info;
  if (stat(Host.c_str(), &Info) == 0 && S_ISREG(Info.st_mode)) return {};
  return OwnError(WinError::AccessDenied);
}

TSysError RemoveEmptyFolder(const std::string& Path) {
  std::string Host;
  TSysError Error;
  if (!MapPath(Path, Host, Error, TErrorSide::Target)) return Error;
  if (RetryOnEintr([&] { return rmdir(Host.c_str()); }) == 0) return {};
  return CallFailedAt(TSysCall::Rmdir, TErrorSide::Target, Host);
}

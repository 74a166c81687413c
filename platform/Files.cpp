// Files by Windows path on POSIX calls; every failure leaves as a Windows error number.
#include "platform/Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/PosixInternal.h"
#include "platform/Volumes.h"

namespace {

// One call moves at most this much, well inside what read(2) and write(2) take.
constexpr std::size_t kMaxChunk = std::size_t{1} << 30;

TOSError LastError() {
  return WinErrorFromErrno(errno);
}

// As on Windows, a missing name in a folder that exists is "file not found" and a missing folder on
// the way is "path not found"; POSIX says ENOENT for both.
TOSError LastErrorAt(const std::string& Host) {
  const int Code = errno;
  if (Code == ENOENT) {
    struct stat Info;
    if (stat(HostParentOf(Host).c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) return WinError::PathNotFound;
  }
  return WinErrorFromErrno(Code);
}

// The errno of a failed creation. A name the target will not hold is one outcome, whatever the driver
// says: kernel drivers answer EINVAL, EILSEQ or ENAMETOOLONG, the FUSE drivers of FAT and exFAT EPERM
// or ENOENT (others EACCES) while the folder exists and takes new files. The flags of a creation are
// plain POSIX ones, so an EINVAL here never means an unsupported flag.
TOSError CreateErrorAt(const std::string& Host, bool Exclusive) {
  const int Code = errno;
  if (Code == EINVAL || Code == EILSEQ || Code == ENAMETOOLONG) return WinError::NameRefused;
  // Replacing an existing read-only file is refused for its mode, not for its name.
  struct stat Existing;
  const bool NameFree = Exclusive || lstat(Host.c_str(), &Existing) != 0;
  if (NameFree && (Code == EPERM || Code == EACCES || Code == ENOENT)) {
    const std::string Parent = HostParentOf(Host);
    struct stat Info;
    if (stat(Parent.c_str(), &Info) == 0 && S_ISDIR(Info.st_mode) && access(Parent.c_str(), W_OK) == 0)
      return WinError::NameRefused;
  }
  errno = Code;
  return LastErrorAt(Host);
}

// A path that maps to nothing (unmapped drive, UNC, no drive) fails as a missing drive does on Windows.
bool MapPath(const std::string& Path, std::string& Host, TOSError& Error) {
  Host = ToHostPath(Path);
  Error = Host.empty() ? WinError::PathNotFound : WinError::Success;
  return !Host.empty();
}

int OpenRetrying(const std::string& Host, int Flags, mode_t Mode = 0) {
  return RetryOnEintr([&] { return open(Host.c_str(), Flags | O_CLOEXEC, Mode); });
}

// Calls Attempt with the host path as written and, when that fails and ToHostPath finds another
// spelling, once more with that one. A name that exists as written is what ToHostPath gives too, so
// the answer is ToHostPath's without its lookup of every component. Host is the path tried last and
// errno is that attempt's; Host is "" when the path maps to nothing.
template <class TAttempt> bool TryHostPath(const std::string& Path, std::string& Host, TAttempt Attempt) {
  Host = ToHostPathAsWritten(Path);
  if (Host.empty()) return false;
  if (Attempt(Host)) return true;
  const int Code = errno;
  std::string Found = ToHostPath(Path);
  if (Found.empty() || Found == Host) {
    errno = Code;
    return false;
  }
  Host = std::move(Found);
  return Attempt(Host);
}

TFileFacts FactsOf(const struct stat& Info) {
  TFileFacts Facts;
  Facts.Size = static_cast<std::int64_t>(Info.st_size);
  Facts.Identity = IdentityOf(Info);
  Facts.ModifiedNs = Nanoseconds(Info.st_mtim);
  Facts.ChangedNs = Nanoseconds(Info.st_ctim);
  return Facts;
}

// The errno of a failed rename: as at a creation, a refused new name is one outcome whatever the
// driver says, but only while the file to rename is still there.
TOSError RenameErrorAt(const std::string& HostFrom, const std::string& HostTo) {
  const int Code = errno;
  if (Code == EEXIST || Code == ENOTEMPTY) return WinError::FileExists;
  struct stat Info;
  if (lstat(HostFrom.c_str(), &Info) != 0) return LastErrorAt(HostFrom);
  errno = Code;
  return CreateErrorAt(HostTo, true);
}

// Keeps a handle opened with O_NONBLOCK (a pipe would otherwise wait for its other end) only when it
// is a regular file, as only those are files to this program, and then lets it block again.
int KeepRegular(int Handle, int Flags, TOSError& Error, TFileFacts* Facts = nullptr) {
  TUniqueFd Guard(Handle);
  struct stat Info;
  if (fstat(Guard.Get(), &Info) != 0 || !S_ISREG(Info.st_mode)) {
    Error = WinError::AccessDenied;
    return -1;
  }
  // F_SETFL changes only the status flags (O_NONBLOCK among them) and ignores the others.
  fcntl(Guard.Get(), F_SETFL, Flags & ~O_NONBLOCK);
  if (Facts != nullptr) *Facts = FactsOf(Info);
  Error = WinError::Success;
  return Guard.Release();
}

int OpenRegular(const std::string& Host, int Flags, mode_t Mode, TOSError& Error) {
  // An exclusive creation makes a new regular file or fails: there is nothing to check.
  const bool New = (Flags & O_CREAT) != 0 && (Flags & O_EXCL) != 0;
  const int Handle = OpenRetrying(Host, New ? Flags : Flags | O_NONBLOCK, Mode);
  if (Handle < 0) {
    Error = (Flags & O_CREAT) != 0 ? CreateErrorAt(Host, New) : LastErrorAt(Host);
    return -1;
  }
  if (New) {
    Error = WinError::Success;
    return Handle;
  }
  return KeepRegular(Handle, Flags, Error);
}

bool StatHost(const std::string& Path, struct stat& Info) {
  std::string Host;
  return TryHostPath(Path, Host, [&Info](const std::string& H) { return stat(H.c_str(), &Info) == 0; });
}

} // namespace

TFile TFile::OpenRead(const std::string& Path, TOSError& Error) {
  TFileFacts Unused;
  return OpenRead(Path, Error, Unused);
}

TFile TFile::OpenRead(const std::string& Path, TOSError& Error, TFileFacts& Facts) {
  Facts = TFileFacts();
  std::string Host;
  int Handle = -1;
  const auto Open = [&Handle](const std::string& H) {
    Handle = OpenRetrying(H, O_RDONLY | O_NONBLOCK);
    return Handle >= 0;
  };
  if (!TryHostPath(Path, Host, Open)) {
    Error = Host.empty() ? WinError::PathNotFound : LastErrorAt(Host);
    return TFile();
  }
  return TFile(KeepRegular(Handle, O_RDONLY, Error, &Facts));
}

TFile TFile::Create(const std::string& Path, bool Exclusive, TOSError& Error) {
  // The last name goes to the target as written: it knows whether it ignores case, and a missing
  // name then costs no search of its folder for another spelling.
  const std::string Host = ToHostPathToCreate(Path);
  Error = Host.empty() ? WinError::PathNotFound : WinError::Success;
  if (Host.empty()) return TFile();
  const int Flags = O_WRONLY | O_CREAT | (Exclusive ? O_EXCL : O_TRUNC);
  return TFile(OpenRegular(Host, Flags, 0666, Error));
}

TOSError TFile::Read(void* Buffer, std::size_t Count, std::size_t& Done) {
  Done = 0;
  if (!IsOpen()) return WinError::InvalidParameter;
  auto* Bytes = static_cast<char*>(Buffer);
  // A regular file gives short reads only at its end, but a signal may cut one short: keep going.
  while (Done < Count) {
    const ssize_t Got =
        RetryOnEintr([&] { return read(FHandle.Get(), Bytes + Done, std::min(Count - Done, kMaxChunk)); });
    if (Got < 0) return LastError();
    if (Got == 0) break;
    Done += static_cast<std::size_t>(Got);
  }
  return WinError::Success;
}

TOSError TFile::Write(const void* Buffer, std::size_t Count, std::size_t& Done) {
  Done = 0;
  if (!IsOpen()) return WinError::InvalidParameter;
  const auto* Bytes = static_cast<const char*>(Buffer);
  while (Done < Count) {
    const ssize_t Put =
        RetryOnEintr([&] { return write(FHandle.Get(), Bytes + Done, std::min(Count - Done, kMaxChunk)); });
    if (Put < 0) return LastError();
    // Nothing stored without an error: the medium is full.
    if (Put == 0) return WinError::DiskFull;
    Done += static_cast<std::size_t>(Put);
  }
  return WinError::Success;
}

TOSError TFile::Size(std::int64_t& Bytes) const {
  TFileFacts Found;
  const TOSError Error = Facts(Found);
  Bytes = Found.Size;
  return Error;
}

TOSError TFile::Identity(TFileIdentity& Id) const {
  TFileFacts Found;
  const TOSError Error = Facts(Found);
  Id = Found.Identity;
  return Error;
}

TOSError TFile::Facts(TFileFacts& Facts) const {
  Facts = TFileFacts();
  if (!IsOpen()) return WinError::InvalidParameter;
  struct stat Info;
  if (fstat(FHandle.Get(), &Info) != 0) return LastError();
  Facts = FactsOf(Info);
  return WinError::Success;
}

TOSError TFile::Flush() {
  if (!IsOpen()) return WinError::InvalidParameter;
  return RetryOnEintr([&] { return fsync(FHandle.Get()); }) == 0 ? WinError::Success : LastError();
}

TOSError TFile::FlushFileSystem() {
  if (!IsOpen()) return WinError::InvalidParameter;
  return RetryOnEintr([&] { return syncfs(FHandle.Get()); }) == 0 ? WinError::Success : LastError();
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
  return TFile(fcntl(FHandle.Get(), F_DUPFD_CLOEXEC, 0));
}

TOSError TFile::Close() {
  return FHandle.Reset() ? WinError::Success : LastError();
}

bool FileExists(const std::string& Path) {
  struct stat Info;
  return StatHost(Path, Info) && S_ISREG(Info.st_mode);
}

bool DirectoryExists(const std::string& Path) {
  struct stat Info;
  return StatHost(Path, Info) && S_ISDIR(Info.st_mode);
}

TOSError DeleteFile(const std::string& Path) {
  std::string Host;
  TOSError Error;
  if (!MapPath(Path, Host, Error)) return Error;
  return RetryOnEintr([&] { return unlink(Host.c_str()); }) == 0 ? WinError::Success : LastErrorAt(Host);
}

TOSError GetFileIdentity(const std::string& Path, TFileIdentity& Id) {
  Id = TFileIdentity();
  std::string Host;
  struct stat Info;
  if (!TryHostPath(Path, Host, [&Info](const std::string& H) { return stat(H.c_str(), &Info) == 0; }))
    return Host.empty() ? WinError::PathNotFound : LastErrorAt(Host);
  Id = IdentityOf(Info);
  return WinError::Success;
}

TOSError GetFileSize64(const std::string& Path, std::int64_t& Bytes) {
  Bytes = 0;
  TOSError Error;
  TFile File = TFile::OpenRead(Path, Error);
  if (!File.IsOpen()) return Error;
  return File.Size(Bytes);
}

TOSError FlushFolder(const std::string& Path) {
  std::string Host;
  TOSError Error;
  if (!MapPath(Path, Host, Error)) return Error;
  const TUniqueFd Handle(OpenRetrying(Host, O_RDONLY | O_DIRECTORY));
  if (Handle.Get() < 0) return LastErrorAt(Host);
  return RetryOnEintr([&] { return fsync(Handle.Get()); }) == 0 ? WinError::Success : LastError();
}

std::string ResolvedHostPath(const std::string& Path) {
  const std::string Host = ToHostPath(Path);
  if (Host.empty()) return std::string();
  std::unique_ptr<char, decltype(&std::free)> Real(realpath(Host.c_str(), nullptr), &std::free);
  return Real ? std::string(Real.get()) : std::string();
}

TOSError RenameNoReplace(const std::string& From, const std::string& To, TNoReplace& How) {
  const std::string HostFrom = ToHostPath(From);
  const std::string HostTo = ToHostPathToCreate(To);
  if (HostFrom.empty() || HostTo.empty()) return WinError::PathNotFound;
  if (How != TNoReplace::CheckFirst) {
    if (RetryOnEintr([&] {
          return renameat2(AT_FDCWD, HostFrom.c_str(), AT_FDCWD, HostTo.c_str(), RENAME_NOREPLACE);
        }) == 0) {
      How = TNoReplace::Kernel;
      return WinError::Success;
    }
    const bool Unsupported = errno == EINVAL || errno == ENOSYS;
    if (!Unsupported || How == TNoReplace::Kernel) return RenameErrorAt(HostFrom, HostTo);
    How = TNoReplace::CheckFirst;
  }
  // The target's own lookup answers, so a case-insensitive stick finds "Song.mp3" for "song.mp3".
  struct stat Existing;
  if (lstat(HostTo.c_str(), &Existing) == 0) return WinError::FileExists;
  if (RetryOnEintr([&] { return rename(HostFrom.c_str(), HostTo.c_str()); }) == 0) return WinError::Success;
  return RenameErrorAt(HostFrom, HostTo);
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

TOSError CreateEmptyFile(const std::string& Path) {
  std::string Host;
  TOSError Error;
  if (!MapPath(Path, Host, Error)) return Error;
  const TUniqueFd Handle(OpenRetrying(Host, O_WRONLY | O_CREAT | O_EXCL | O_NONBLOCK, 0666));
  if (Handle.Get() >= 0) return WinError::Success;
  if (errno != EEXIST) return LastErrorAt(Host);
  // Something holds the name already: fine when it is a file, refused when it is a folder or the like.
  struct stat Info;
  if (stat(Host.c_str(), &Info) == 0 && S_ISREG(Info.st_mode)) return WinError::Success;
  return WinError::AccessDenied;
}

TOSError CreateFolder(const std::string& Path) {
  std::string Host;
  TOSError Error;
  if (!MapPath(Path, Host, Error)) return Error;
  if (RetryOnEintr([&] { return mkdir(Host.c_str(), 0777); }) == 0) return WinError::Success;
  const int Code = errno;
  if (Code == EPERM && FileSystemType(ToWindowsPath(HostParentOf(Host))) == "fuse.fusefat") {
    // The driver enters the name before it finds no cluster for the folder, and leaves it there.
    rmdir(Host.c_str());
    return WinError::DiskFull;
  }
  errno = Code;
  return LastErrorAt(Host);
}

TOSError RemoveEmptyFolder(const std::string& Path) {
  std::string Host;
  TOSError Error;
  if (!MapPath(Path, Host, Error)) return Error;
  if (RetryOnEintr([&] { return rmdir(Host.c_str()); }) == 0) return WinError::Success;
  if (errno == ENOTEMPTY || errno == EEXIST) return WinError::FileExists;
  return LastErrorAt(Host);
}

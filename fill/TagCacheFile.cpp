// Reading, setting aside and writing the tag cache's file.
#include "fill/TagCacheFile.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "fill/SafeWrite.h"
#include "platform/Errors.h"
#include "platform/FileLock.h"
#include "platform/Paths.h"

namespace {

std::string Quoted(const std::string& Path) {
  return "\"" + Path + "\"";
}

std::string Without(const std::string& Folder) {
  std::string Path = Folder;
  while (Path.size() > 3 && (Path.back() == '\\' || Path.back() == '/'))
    Path.pop_back();
  return Path;
}

} // namespace

std::uint32_t TagCacheToday() {
  const auto Now = std::chrono::system_clock::now();
  return static_cast<std::uint32_t>(std::chrono::floor<std::chrono::days>(Now).time_since_epoch().count());
}

TTagCacheFile::TTagCacheFile(std::string Folder) : FFolder(Without(Folder)) {
  FPath = FFolder + "\\tags";
  FPart = FPath + ".part";
  FLock = FPath + ".lock";
  FBad = FPath + ".bad";
}

bool TTagCacheFile::ReadFile(std::string& Bytes, TFileFacts& Facts, TSysError& Error) const {
  Bytes.clear();
  TFile File = TFile::OpenRead(FPath, Error, Facts);
  if (!File.IsOpen()) return false;
  Bytes.resize(static_cast<std::size_t>(std::max<std::int64_t>(Facts.Size, 0)) + 1);
  std::size_t Have = 0;
  for (;;) {
    if (Have == Bytes.size()) Bytes.resize(Bytes.size() * 2);
    std::size_t Done = 0;
    Error = File.Read(Bytes.data() + Have, Bytes.size() - Have, Done);
    if (Error.Failed()) return false;
    if (Done == 0) break;
    Have += Done;
  }
  Bytes.resize(Have);
  return true;
}

TTagCacheImage TTagCacheFile::Load(std::vector<std::string>& Warnings) {
  FLoaded = false;
  TTagCacheImage Image;
  // The lock makes sure the file set aside below is the damaged one read, not another run's new file.
  TFileLock Lock;
  TSysError LockError;
  const bool Locked =
      DirectoryExists(FFolder) && Lock.Take(FLock, kLockWaitMs, LockError) == TLockState::Taken;
  std::string Bytes;
  TSysError Error;
  if (!ReadFile(Bytes, FLoadedFacts, Error)) {
    if (Error != WinError::FileNotFound && Error != WinError::PathNotFound)
      Warnings.push_back("The tag cache " + Quoted(FPath) + " could not be read (" +
                         SysErrorMessage(Error.Number) + "); its tags are read again.");
    return Image;
  }
  std::string Why;
  if (TTagCacheImage::Parse(Bytes, Image, Why)) {
    FLoaded = true;
    return Image;
  }
  std::string Fate = "it is rebuilt";
  if (Locked && RenameReplacing(FPath, FBad) == WinError::Success)
    Fate = "it was set aside as " + Quoted(FBad) + " and is rebuilt";
  Warnings.push_back("The tag cache " + Quoted(FPath) + " was damaged (" + Why + "): " + Fate + ".");
  return Image;
}

bool TTagCacheFile::MakeFolder(TSysError& Error) const {
  // Each missing folder on the way, from the first that exists.
  std::vector<std::string> Missing;
  for (std::string Folder = FFolder; !DirectoryExists(Folder);) {
    Missing.push_back(Folder);
    const std::string Parent = Without(ExtractFilePath(Folder));
    if (Parent.size() >= Folder.size()) break;
    Folder = Parent;
  }
  for (auto It = Missing.rbegin(); It != Missing.rend(); ++It) {
    Error = CreateFolder(*It);
    if (Error.Failed() && Error != WinError::FileExists) return false;
  }
  Error = TSysError();
  return true;
}

TSysError TTagCacheFile::WriteFile(const std::string& Bytes) const {
  // A part file a run left when it died goes first: the lock held keeps every other writer out.
  (void)DeleteFile(FPart);
  if (TSysError Error = WriteSafely(FPart, FPath, Bytes, TSafeRename::Replacing); Error.Failed())
    return Error;
  (void)FlushFolder(FFolder);
  return {};
}

bool TTagCacheFile::Save(std::vector<TTagEntry> Entries, std::uint32_t Today,
                         std::vector<std::string>& Warnings) {
  const auto Fail = [&](const std::string& Why) {
    Warnings.push_back("The tag cache " + Quoted(FPath) + " was not written (" + Why + ").");
    return false;
  };
  TSysError Error;
  if (!MakeFolder(Error)) return Fail(SysErrorMessage(Error.Number));
  TFileLock Lock;
  TSysError LockError;
  switch (Lock.Take(FLock, kLockWaitMs, LockError)) {
  case TLockState::Taken:
    break;
  case TLockState::Busy:
    return Fail("another run held it for too long");
  case TLockState::Failed:
  case TLockState::Rivals: // a device's answer, never a lock file's
    return Fail(SysErrorMessage(LockError.Number));
  }

  // Another run may have written the file since Load: its entries are kept beside ours.
  TTagCacheImage Theirs;
  TFileFacts Now;
  const bool Changed =
      GetFileFacts(FPath, Now) == WinError::Success && !(FLoaded && Now.SameContentAs(FLoadedFacts));
  std::string Bytes;
  if (Changed) {
    TFileFacts Facts;
    std::string Why;
    if (ReadFile(Bytes, Facts, Error) && TTagCacheImage::Parse(Bytes, Theirs, Why)) {
      Entries.reserve(Entries.size() + Theirs.Count());
      for (std::size_t I = 0; I < Theirs.Count(); ++I)
        Entries.push_back(Theirs.Entry(I));
    }
  }

  // Ours come first, so for a key given twice the stable sort keeps our entry first; its day is the
  // latest of the two.
  std::stable_sort(Entries.begin(), Entries.end(),
                   [](const TTagEntry& A, const TTagEntry& B) { return A.Key < B.Key; });
  std::vector<TTagEntry> Kept;
  Kept.reserve(Entries.size());
  for (TTagEntry& E : Entries) {
    if (!Kept.empty() && Kept.back().Key == E.Key) {
      Kept.back().LastSeenDay = std::max(Kept.back().LastSeenDay, E.LastSeenDay);
      continue;
    }
    Kept.push_back(std::move(E));
  }
  std::erase_if(Kept, [Today](const TTagEntry& E) { return E.LastSeenDay + kKeepDays < Today; });

  Error = WriteFile(TTagCacheImage::Serialize(Kept));
  if (Error.Failed()) return Fail(SysErrorMessage(Error.Number));
  if (GetFileFacts(FPath, FLoadedFacts) == WinError::Success) FLoaded = true;
  return true;
}

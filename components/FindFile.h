// TFindFile: searches folders for entries matching a mask and criteria, and reports them by events,
// in the caller's thread or in a search thread of its own.
//
// The walk enters a folder by raising OnNewFolder for it, and reports what the folder holds once that
// handler has returned: OnFound for each matching file, then its subfolders, each walked in turn, as
// the folder holds them once its last OnFound has returned. Handlers may change the tree as it is
// walked. Folders may be read a little ahead of the walk, and listings kept from an earlier search;
// such a read stands for its folder only while the folder's identity and times show it unchanged, and
// only on file systems whose folder times are fine-grained and whose inode numbers stay (ext4, xfs,
// btrfs, tmpfs). Elsewhere (FAT, exFAT, FUSE) a folder is read when the walk comes to it.
// A matching file's size and times come with its folder's read: a file that a handler rewrites in
// place, in a folder not entered yet and with no name added or removed there, may be reported with the
// size and times it had when its folder was read ahead.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Listing.h"
#include "platform/Threads.h"
#include "platform/Types.h"

enum TFileAttribute { ffArchive, ffReadonly, ffHidden, ffSystem, ffDirectory };

// A set of TFileAttribute held in one byte, bit n for the member of ordinal n.
class TFileAttributes {
public:
  constexpr TFileAttributes() = default;
  constexpr TFileAttributes(std::initializer_list<TFileAttribute> Members) {
    for (TFileAttribute M : Members)
      FBits |= static_cast<std::uint8_t>(1u << M);
  }
  static constexpr TFileAttributes FromBits(std::uint8_t Bits) {
    TFileAttributes S;
    S.FBits = Bits & 0x1F;
    return S;
  }
  constexpr bool Contains(TFileAttribute M) const { return (FBits >> M) & 1u; }
  constexpr void Include(TFileAttribute M) { FBits |= static_cast<std::uint8_t>(1u << M); }
  constexpr void Exclude(TFileAttribute M) { FBits &= static_cast<std::uint8_t>(~(1u << M)); }
  constexpr std::uint8_t Bits() const { return FBits; }
  constexpr bool operator==(const TFileAttributes&) const = default;

private:
  std::uint8_t FBits = 0;
};

using TFoundEvent = std::function<void(TObject* Sender, const std::string& Folder, TSearchRec& FileInfo)>;
using TNewFolderEvent = std::function<void(TObject* Sender, const std::string& Folder, bool& IgnoreFolder)>;
// Ours: a folder the walk came to but could not read (Folder as for OnNewFolder), with why; its files
// and subfolders are left out, as without a handler.
using TUnreadableFolderEvent =
    std::function<void(TObject* Sender, const std::string& Folder, const TSysError& Error)>;

class EFindFileError : public Exception {
public:
  using Exception::Exception;
};

class TSearchThread;
class TWalkHelpers;

class TFindFile : public TComponent {
public:
  explicit TFindFile(TComponent* Owner = nullptr);
  ~TFindFile() override;

  // Published properties.
  const std::string& Filename() const { return FFilename; }
  void SetFilename(const std::string& Value);
  // Ours: further masks, each taken as Filename is, searched in the same walk as Filename: an entry is
  // reported once, when it matches any of them or Filename. Not used with IncludeFiles. A caller that
  // needs one search per mask gets its results from one walk (the same entries, in the same order
  // for each mask) by telling the masks apart in its OnFound.
  const std::vector<std::string>& MoreFilenames() const { return FMoreFilenames; }
  void SetMoreFilenames(const std::vector<std::string>& Value);
  const std::string& Location() const { return FLocation; }
  void SetLocation(const std::string& Value);
  TStringList& IncludeFiles() { return *FIncludeFiles; }
  void SetIncludeFiles(const TStringList* Value);
  TStringList& ExcludeFiles() { return *FExcludeFiles; }
  void SetExcludeFiles(const TStringList* Value);
  bool Subfolders() const { return FSubfolders; }
  void SetSubfolders(bool Value) { FSubfolders = Value; }
  TFileAttributes Attributes() const { return FAttributes; }
  void SetAttributes(TFileAttributes Value) { FAttributes = Value; }
  bool ExactAttribute() const { return FExactAttribute; }
  void SetExactAttribute(bool Value) { FExactAttribute = Value; }
  TDateTime ModifiedBefore() const { return FModifiedBefore; }
  void SetModifiedBefore(TDateTime Value) { FModifiedBefore = Value; }
  TDateTime ModifiedAfter() const { return FModifiedAfter; }
  void SetModifiedAfter(TDateTime Value) { FModifiedAfter = Value; }
  TDateTime CreatedBefore() const { return FCreatedBefore; }
  void SetCreatedBefore(TDateTime Value) { FCreatedBefore = Value; }
  TDateTime CreatedAfter() const { return FCreatedAfter; }
  void SetCreatedAfter(TDateTime Value) { FCreatedAfter = Value; }
  TDateTime AccessedBefore() const { return FAccessedBefore; }
  void SetAccessedBefore(TDateTime Value) { FAccessedBefore = Value; }
  TDateTime AccessedAfter() const { return FAccessedAfter; }
  void SetAccessedAfter(TDateTime Value) { FAccessedAfter = Value; }
  std::int64_t SizeMin() const { return FSizeMin; }
  void SetSizeMin(std::int64_t Value) { FSizeMin = Value; }
  std::int64_t SizeMax() const { return FSizeMax; }
  void SetSizeMax(std::int64_t Value) { FSizeMax = Value; }
  const std::string& Containing() const { return FContaining; }
  void SetContaining(const std::string& Value) { FContaining = Value; }
  bool IgnoreCase() const { return FIgnoreCase; }
  void SetIgnoreCase(bool Value) { FIgnoreCase = Value; }
  bool Threaded() const { return FThreaded; }
  void SetThreaded(bool Value) { FThreaded = Value; }
  TThreadPriority ThreadPriority() const { return FThreadPriority; }
  void SetThreadPriority(TThreadPriority Value);
  TFoundEvent OnFound() const { return FOnFound; }
  void SetOnFound(TFoundEvent Handler) { FOnFound = std::move(Handler); }
  TNewFolderEvent OnNewFolder() const { return FOnNewFolder; }
  void SetOnNewFolder(TNewFolderEvent Handler) { FOnNewFolder = std::move(Handler); }
  TNotifyEvent OnComplete() const { return FOnComplete; }
  void SetOnComplete(TNotifyEvent Handler) { FOnComplete = std::move(Handler); }
  // Ours: raised only while a handler is set; without one an unreadable folder is skipped in silence.
  // A folder gone since its parent was read is no unreadable one.
  TUnreadableFolderEvent OnUnreadableFolder() const { return FOnUnreadableFolder; }
  void SetOnUnreadableFolder(TUnreadableFolderEvent Handler) { FOnUnreadableFolder = std::move(Handler); }
  // Ours: the caller's word that no handler changes a folder the search enters. A folder is then
  // reported as it was read, ahead of the walk or on entry, without being looked at again once its
  // OnNewFolder and its OnFound have returned: the walk's own thread makes no call per folder but
  // for what it reads itself (those two looks were a third of that thread's time; without them a
  // warm 200,000-file dry run took 0.87 times as long). Off by default.
  bool HandlersChangeNothing() const { return FHandlersChangeNothing; }
  void SetHandlersChangeNothing(bool Value) { FHandlersChangeNothing = Value; }

  // The folder listings its searches reuse and keep (see TFolderListings): its own, made with it,
  // unless others are set, to share them between finders or to set their tick; null keeps none.
  // Set between searches only.
  const std::shared_ptr<TFolderListings>& FolderListings() const { return FListings; }
  void SetFolderListings(std::shared_ptr<TFolderListings> Value) {
    FListings = std::move(Value);
    FHelpers.reset(); // their readers keep the listings they were made with
  }

  void StartSearch();
  bool Busy() const { return FBusy; }
  bool Aborted() const { return FAborted; }
  // Ours: from a handler of the running search, ends it at once as an error raised there would,
  // without one: no event follows but OnComplete, the remaining targets are skipped and Aborted()
  // is on. The next StartSearch clears it.
  void Quit() { FAborted = true; }

protected:
  virtual void DoFound(const std::string& Folder, TSearchRec& SearchRec);
  virtual bool DoNewFolder(const std::string& Folder);
  virtual void DoComplete();
  virtual void DoUnreadableFolder(const std::string& Folder, const TSysError& Error);
  virtual void ThreadedSearch();
  virtual void LinearSearch();

private:
  friend class TSearchThread;
  struct TSnapshot;
  void ThreadTerminated(TObject* Sender);

  std::string FFilename = "*.*";
  std::vector<std::string> FMoreFilenames;
  std::string FLocation;
  std::unique_ptr<TStringList> FIncludeFiles;
  std::unique_ptr<TStringList> FExcludeFiles;
  bool FSubfolders = true;
  TDateTime FModifiedBefore = 0;
  TDateTime FModifiedAfter = 0;
  std::int64_t FSizeMin = 0;
  std::int64_t FSizeMax = 0;
  TFileAttributes FAttributes{ffArchive, ffReadonly, ffHidden, ffSystem};
  bool FExactAttribute = false;
  TDateTime FCreatedBefore = 0;
  TDateTime FCreatedAfter = 0;
  TDateTime FAccessedBefore = 0;
  TDateTime FAccessedAfter = 0;
  std::string FContaining;
  bool FIgnoreCase = true;
  bool FHandlersChangeNothing = false;
  // Written by the search thread, read on the UI thread after the thread has ended.
  std::atomic<bool> FAborted{false};
  bool FBusy = false;
  TFoundEvent FOnFound;
  TNewFolderEvent FOnNewFolder;
  TNotifyEvent FOnComplete;
  TUnreadableFolderEvent FOnUnreadableFolder;
  std::unique_ptr<TSnapshot> FSnapshot;
  std::shared_ptr<TFolderListings> FListings = std::make_shared<TFolderListings>();
  // The threads that read folders ahead of the walk: made at the first search, kept for the next.
  std::shared_ptr<TWalkHelpers> FHelpers;
  // The events' Folder without its final "\", kept here so an event costs no allocation.
  std::string FEventFolder;
  TSearchThread* FThread = nullptr; // not owned: the thread releases itself
  bool FThreaded = false;
  TThreadPriority FThreadPriority = tpNormal;
};

// Masks of ExcludeFiles: the folder part matches as a tail, "*" never crosses a dot.
//   FileMatchesMask("C:\A\readme.txt", "*.txt") -> true;  FileMatchesMask("C:\A\README", "*.*") -> false
bool FileMatchesMask(const std::string& FileName, const std::string& Mask);
// The listing mask a Filename value searches: "*.*" for an empty one, ".*" added to one without a dot.
std::string FilenameMask(const std::string& Filename);
// "C:\dir\" -> "C:\dir";  "C:\" and "\" stay.
std::string RemoveTrailingBackslash(const std::string& S);
// Before/After each: 0 not set, a date (no fraction), a time of day (no date), or a moment.
bool DateInRange(TDateTime Value, TDateTime Before, TDateTime After);

class TSearchThread : public TThread {
public:
  explicit TSearchThread(TFindFile* FindFile);

protected:
  void Execute() override;

private:
  void Walk(const std::string& Folder, const std::string& Mask);
  bool FIgnoreFolder = false;
  std::string FFolder;
  TSearchRec FSearchRec;
  TFindFile* FFindFile; // not owned
};

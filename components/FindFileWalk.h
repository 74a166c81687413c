// Internals of TFindFile shared by the linear and the threaded search: the snapshot, the entry test
// and the folder walk. Not part of the component's interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/FindFile.h"

// An exclusion mask split once at its last "\" or ":" (folder part keeps that character), so that
// testing an entry against it costs no allocation.
struct TMaskParts {
  std::string Folder;
  std::string Name;
};
TMaskParts SplitMask(std::string_view Mask);
// FileMatchesMask for a file name already split into its folder part (ending with "\" or ":", or
// empty) and its name part.
bool MaskPartsMatch(std::string_view FileFolder, std::string_view FileName, const TMaskParts& Mask);

// Everything the walk and the entry test read, copied at StartSearch.
struct TSearchCriteria {
  bool Subfolders = true;
  bool HandlersChangeNothing = false; // what a folder's read gives stands for its walk (TFindFile)
  std::vector<std::string> MoreMasks; // an entry matching any of these matches the target's mask too
  TFileAttributes Attributes;
  bool ExactAttribute = false;
  TDateTime CreatedBefore = 0;
  TDateTime CreatedAfter = 0;
  TDateTime AccessedBefore = 0;
  TDateTime AccessedAfter = 0;
  TDateTime ModifiedBefore = 0;
  TDateTime ModifiedAfter = 0;
  std::int64_t SizeMin = 0;
  std::int64_t SizeMax = 0;
  std::vector<TMaskParts> Exclude;
  // Content test, present only when Containing was not empty. Text ends at the first zero byte of
  // Containing and is stored folded; Next is its failure table, so a match is followed across
  // blocks of any size with one buffer.
  bool HasText = false;
  std::string Text;
  std::vector<std::size_t> Next;
  std::array<unsigned char, 256> Fold{};

  void SetText(const std::string& Containing, bool IgnoreCase);
};

struct TFindFile::TSnapshot {
  TStringList Targets;
  TSearchCriteria Criteria;
  std::shared_ptr<TFolderListings> Listings; // held for the search, whatever the finder is set to
  std::shared_ptr<TWalkHelpers> Helpers;     // the finder's, for each walk of the search
};

// The entry test over one snapshot, with the scratch it reuses from entry to entry.
class TEntryTest {
public:
  explicit TEntryTest(const TSearchCriteria& Criteria) : FCriteria(Criteria) {}
  // Folder ends with "\"; Entry is one listed entry whose name matched the mask.
  bool Passes(const std::string& Folder, const TSearchRec& Entry);

private:
  bool Excluded(const std::string& Folder, const std::string& Name);
  bool Contains(const std::string& Folder, const std::string& Name);
  const TSearchCriteria& FCriteria;
  std::string FPath;
  std::unique_ptr<unsigned char[]> FBuffer; // the one 4,096-byte block, made on first use
};

// How a walk raises its events: directly (linear) or through the UI thread (threaded).
class TWalkEvents {
public:
  // False: skip the folder and its subfolders.
  virtual bool NewFolder(const std::string& Folder) = 0;
  virtual void Found(const std::string& Folder, TSearchRec& Entry) = 0;
  virtual bool Stopped() const = 0;
  // A folder the walk came to and could not read; Folder ends with "\". Only on that failure's path.
  virtual void UnreadableFolder(const std::string& Folder, const TSysError& Error) {
    (void)Folder;
    (void)Error;
  }

protected:
  ~TWalkEvents() = default;
};

// How far a walk reads ahead of itself. Helper threads open and read the folders the walk is about
// to enter, stat'ing their matching entries as the walk would, so that the walk itself mostly raises
// events. What a helper read is used only while the folder is as it was then (see TFolderListings),
// so events, their order and their values stay those of a walk without helpers.
struct TReadAhead {
  unsigned Helpers = 0;           // 0: the walk reads every folder itself
  std::size_t AfterFolders = 0;   // helpers start once a walk has entered this many folders
  std::size_t MaxOutstanding = 0; // folders read ahead and not yet taken (each holds a folder open)
  // A tree that is not in memory keeps its helpers waiting for the disk, which serves many reads at
  // once: once SlowReadsToGrow folders have each taken a helper longer than SlowReadNs, the helpers
  // grow to DiskHelpers, with up to DiskMaxOutstanding folders ahead. 0 DiskHelpers: they never do.
  unsigned DiskHelpers = 0;
  std::size_t DiskMaxOutstanding = 0;
  std::int64_t SlowReadNs = 0;
  unsigned SlowReadsToGrow = 0;
  // A slow read counts only when it read from storage, not when the machine kept it waiting for a
  // processor: more helpers would only make that worse.
  bool SlowFromDiskOnly = false;
  // What this machine's processors give: none on a single one.
  static TReadAhead ForThisMachine();
};

struct TWalkSlot;
class TWalkHelpers;

// The helpers a finder keeps for all its searches (FindFileReadAheadInternal.h): threads started
// once, for the walkers it makes one after another.
std::shared_ptr<TWalkHelpers> MakeWalkHelpers(std::shared_ptr<TFolderListings> Listings,
                                              TReadAhead ReadAhead = TReadAhead::ForThisMachine());

// Walks one folder tree; one instance may walk several targets in turn.
class TFolderWalker {
public:
  // Listings: the listings to reuse and keep (see TFolderListings), or null for none; they must
  // outlive the walker. The walker has helpers of its own.
  TFolderWalker(const TSearchCriteria& Criteria, TWalkEvents& Events, TFolderListings* Listings,
                TReadAhead ReadAhead = TReadAhead::ForThisMachine());
  // With helpers shared with the walkers before and after it; one walker uses them at a time.
  TFolderWalker(const TSearchCriteria& Criteria, TWalkEvents& Events, std::shared_ptr<TWalkHelpers> Helpers);
  ~TFolderWalker();
  TFolderWalker(const TFolderWalker&) = delete;
  TFolderWalker& operator=(const TFolderWalker&) = delete;
  // Folder ends with "\"; Mask is the listing mask of its entries.
  void Walk(const std::string& Folder, const std::string& Mask);
  // Folders this walker read ahead itself while a helper was at the one it needed.
  std::size_t FoldersReadAheadItself() const { return FReadAheadItself; }

private:
  friend class TWalkHelpers;
  class TOnPath;

  void WalkFolder(TWalkSlot& Folder, TWalkSlot* Parent, std::size_t Child);
  bool Refresh(TWalkSlot& Folder, TWalkSlot* Parent, std::size_t Child);
  // After a Refresh that found nothing to report: the folder's failure, when it could not be read
  // (rather than being gone or a link back onto the walk path).
  void TellUnreadable(const TWalkSlot& Folder);
  void Fill(TWalkSlot& Slot, const TFolderState* Now) const;
  void ListSubfolders(TWalkSlot& Slot) const;
  TWalkSlot& TakeChild(TWalkSlot& Folder, std::size_t Child, std::size_t& Walked);
  bool OnWalkPath(const TFileIdentity& Id) const;

  const TSearchCriteria& FCriteria;
  TWalkEvents& FEvents;
  TEntryTest FTest;
  std::string FPath; // the folder being walked, ending with "\"
  std::string FHost; // the same folder as a host path, ending with "/" (empty when unreachable)
  std::vector<TListingMask> FMasks; // the target's, then the criteria's MoreMasks
  std::size_t FFoldersEntered = 0;
  std::vector<TFileIdentity> FWalkPath;          // folders from the target down to the current one
  std::uint64_t FBlocksSeen = ~std::uint64_t{0}; // for the folders this walk reads ahead itself
  std::size_t FReadAheadItself = 0;
  std::shared_ptr<TWalkHelpers> FHelpers; // the slots, the frames the helpers take from, and the threads
};

// The folder to walk for a target (full path ending with "\") and its mask. A folder part that is
// empty or only a drive ("*.txt", "C:*.txt") means the current folder or that drive's root.
void TargetFolderAndMask(const std::string& Target, std::string& Folder, std::string& Mask);

// Walks the targets in list order, stopping after a target once Stop() is true.
template <class TStop, class TWalkOne>
void ForEachTarget(const TStringList& Targets, TStop&& Stop, TWalkOne&& WalkOne) {
  std::string Folder, Mask;
  for (int I = 0; I < Targets.Count(); ++I) {
    TargetFolderAndMask(Targets[I], Folder, Mask);
    WalkOne(Folder, Mask);
    if (Stop()) break;
  }
}

// The plan of a fill: the clearing listed from the held root, the target's rules and room.
#include "fill/FillPlan.h"

#include <algorithm>
#include <unordered_set>

#include "fill/Clusters.h"
#include "fill/FreshHistory.h"
#include "fill/OwnClearing.h"
#include "fill/PlayNumbers.h"
#include "fill/TargetFolder.h"
#include "fill/TemporaryFolder.h"
#include "fill/TemporaryNames.h"
#include "platform/Ascii.h"

namespace {

// The patterns in the folder Root ("F:\\", "F:\\Music\\").
std::vector<std::string> ClearPatternsIn(const std::string& Root, const TStringList& Extensions,
                                         const TLayoutSettings& Layout) {
  std::vector<std::string> Patterns;
  if (!Layout.Playlist.empty()) Patterns.push_back(Root + Layout.Playlist);
  for (int I = 0; I < Extensions.Count(); ++I)
    Patterns.push_back(Root + "*." + Extensions[I]);
  // The temporary files of fills: a copy in flight, a playlist or a history not yet renamed.
  Patterns.push_back(Root + TemporaryMask());
  return Patterns;
}

// The playlists first: the settings' one, and the one the history records where it is another.
std::vector<std::string> ClearPatternsIn(const std::string& Root, const TStringList& Extensions,
                                         const TLayoutInputs& Layout, std::size_t& Playlists) {
  std::vector<std::string> Patterns = ClearPatternsIn(Root, Extensions, Layout.Settings);
  Playlists = Layout.Settings.Playlist.empty() ? 0 : 1;
  if (!Layout.RecordedPlaylist.empty() &&
      !SameIgnoringAsciiCase(Layout.RecordedPlaylist, Layout.Settings.Playlist)) {
    Patterns.insert(Patterns.begin(), Root + Layout.RecordedPlaylist);
    ++Playlists;
  }
  return Patterns;
}

} // namespace

std::vector<std::string> ClearPatterns(const std::string& Letter, const TStringList& Extensions) {
  return ClearPatternsIn(Letter + ":\\", Extensions, TLayoutSettings());
}

std::vector<std::string> ClearPatterns(const std::string& Letter, const TStringList& Extensions,
                                       const TLayoutSettings& Layout) {
  return ClearPatternsIn(Letter + ":\\", Extensions, Layout);
}

std::int64_t RoomBudget(const TFillPlan& Plan, bool Fresh) {
  if (!Plan.Room.Known) return 0;
  // The landing holds these from the room before its first copy; the playlist's lines and the
  // history's growth it holds copy by copy, off the same room.
  int Held = 0;
  if (!Plan.Layout.Playlist.empty()) ++Held;
  if (Fresh) ++Held;
  // The first numbered folder, and the one the copies wait in (in a TargetFolder always).
  if (Plan.Layout.FilesPerFolder > 0)
    Held += 2;
  else if (!Plan.Folder.empty())
    ++Held;
  return Plan.Room.Bytes - Plan.Reserve - Held * Plan.Room.Cluster;
}

namespace {

// The folders a pattern's walk goes into: the extensions' every folder; the playlists (the first
// Playlists patterns) none, as each is the one in the root alone (a file of its name in a folder is
// not); the temporary files only the numbered folders and the fills' folders of temporary files
// directly in the root, the other places a fill writes in.
TEntersFolder EntersFor(std::size_t Playlists, std::size_t Pattern, const std::string& Mask) {
  if (Pattern < Playlists) return [](const std::string&) { return false; };
  if (Mask == TemporaryMask())
    return
        [](const std::string& Below) { return IsNumberedFolderName(Below) || IsTemporaryFolderName(Below); };
  return nullptr;
}

// What one plan's listing goes by: the patterns, how many playlists lead them, and the record.
struct TPlanCall {
  std::vector<std::string> Patterns;
  std::size_t Playlists = 0;
  std::string RecordedPlaylist;
  TRecordedCopies Copies;
  // The patterns before this one count the files Clear=own keeps; those after, but the temporary
  // files', find only the record's copies of what the fill lands beyond the settings' extensions.
  std::size_t KeptCountedBefore = 0;
};

// Why the clearing deletes File, found by pattern P; false when it stays (Clear=own: no fill's copy, a
// recorded one changed since, a playlist no fill recorded), noted in the plan.
bool DeletionReason(TFillPlan& Plan, const TPlanCall& Call, std::size_t P, const TTargetFile& File,
                    TDeletionReason& Reason) {
  const bool Playlist = P < Call.Playlists;
  if (P + 1 == Call.Patterns.size()) {
    Reason = TDeletionReason::Temporary;
    return true;
  }
  if (Playlist && SameIgnoringAsciiCase(File.Path, Call.RecordedPlaylist)) {
    Reason = TDeletionReason::RecordedPlaylist;
    return true;
  }
  Reason = TDeletionReason::Pattern;
  if (!Plan.ClearOwn) return true;
  if (Playlist) {
    Plan.PlaylistInTheWay = File.HostPath;
    return false;
  }
  if (const THistoryLine* Line = Call.Copies.Find(File.Path)) {
    if (SameAsRecorded(*Line, File.Size, File.ModifiedNs, IsFatFamily(Plan.FileSystemType))) {
      Reason = TDeletionReason::RecordedCopy;
      return true;
    }
    Plan.ChangedCopies.push_back(File);
    return false;
  }
  if (P < Call.KeptCountedBefore) {
    ++Plan.KeptFiles;
    Plan.KeptBytes += File.Size;
  }
  return false;
}

// Lists every pattern's files into the plan, each file once: the first pattern that matches it
// deletes it, as the clearing's deletes by pattern did one after the other. One walk of the target
// lists them all; each pattern's files are then taken in its own walk's order.
void ListClearing(TFillPlan& Plan, const TTargetRoot& Root, const TPlanCall& Call,
                  const std::function<bool()>& Stop) {
  const std::vector<std::string>& Patterns = Call.Patterns;
  // A target gone since the drive test leaves nothing to list.
  if ((Stop && Stop()) || Root.Gone()) return;
  std::vector<TListMask> Masks;
  for (std::size_t P = 0; P < Patterns.size(); ++P) {
    std::string Mask = Patterns[P].substr(Plan.Root.size());
    TEntersFolder Enters = EntersFor(Call.Playlists, P, Mask);
    Masks.push_back({std::move(Mask), std::move(Enters)});
  }
  std::vector<std::vector<TTargetFile>> Listed(Patterns.size());
  std::vector<std::vector<TWalkFailure>> Unlisted;
  const std::vector<TWalkFailure> Failures = ShellListMasksAt(
      Root, Plan.Root, Masks,
      [&Listed](std::size_t P, const TTargetFile& File) { Listed[P].push_back(File); }, &Plan.Reach.Folders,
      &Unlisted);
  std::unordered_set<std::string> Seen;
  for (std::size_t P = 0; P < Patterns.size(); ++P) {
    TClearPattern Clear{Patterns[P], Failures[P], 0};
    // For each file the walk found, how many of this pattern's deletions came before it.
    std::vector<std::size_t> PlannedBefore;
    std::size_t Planned = 0;
    for (const TTargetFile& File : Listed[P]) {
      PlannedBefore.push_back(Planned);
      // The history of fresh picks stays, whatever the extensions say.
      if (IsHistoryName(File.Path)) continue;
      if (!Seen.insert(File.Path).second) continue;
      TDeletionReason Reason = TDeletionReason::Pattern;
      if (!DeletionReason(Plan, Call, P, File, Reason)) continue;
      Plan.Deletions.push_back({File, P, Reason});
      Plan.Reach.Files.insert(File.Identity);
      Plan.DeletionBytes += File.Size;
      ++Planned;
    }
    for (TWalkFailure& Folder : Unlisted[P]) {
      // Named as a folder is named elsewhere: without its final "\", but for the root.
      if (Folder.WindowsName.size() > Plan.Root.size() && Folder.WindowsName.back() == '\\')
        Folder.WindowsName.pop_back();
      if (std::none_of(Plan.Unlisted.begin(), Plan.Unlisted.end(),
                       [&Folder](const TWalkFailure& F) { return F.WindowsName == Folder.WindowsName; }))
        Plan.Unlisted.push_back(std::move(Folder));
    }
    if (!Clear.Failure.WindowsName.empty())
      Clear.FailedBefore = Clear.Failure.FilesBefore < PlannedBefore.size()
                               ? PlannedBefore[Clear.Failure.FilesBefore]
                               : Planned;
    Plan.Patterns.push_back(std::move(Clear));
  }
}

// What each numbered folder holds once the planned deletions are done; only those were counted.
std::vector<TRootEntry> RootAfterDeletions(const TFillPlan& Plan) {
  std::vector<TRootEntry> After = Plan.RootBefore;
  for (TRootEntry& Entry : After)
    for (const TPlannedDeletion& D : Plan.Deletions)
      if (Entry.Folder && IsNumberedFolderName(Entry.Name) && D.File.Path.size() > Entry.Name.size() + 1 &&
          D.File.Path.compare(0, Entry.Name.size() + 1, Entry.Name + "/") == 0 &&
          D.File.Path.find('/', Entry.Name.size() + 1) == std::string::npos)
        --Entry.Entries;
  return After;
}

void PlanEmptiedFolders(TFillPlan& Plan) {
  for (const std::string& Name :
       EmptiedFolders(Plan.Layout.FilesPerFolder, Plan.RootBefore, RootAfterDeletions(Plan)))
    Plan.EmptiedFolders.push_back(Plan.Root + Name);
}

} // namespace

std::vector<TRootEntry> RootAfterClearing(const TFillPlan& Plan) {
  std::vector<TRootEntry> After;
  for (const TRootEntry& Entry : RootAfterDeletions(Plan))
    if (std::find(Plan.EmptiedFolders.begin(), Plan.EmptiedFolders.end(), Plan.Root + Entry.Name) ==
        Plan.EmptiedFolders.end())
      After.push_back(Entry);
  return After;
}

TFillPlan PlanFill(const TPlanInputs& Inputs, const TTargetRoot& Root, const std::function<bool()>& Stop,
                   const TLayoutInputs& Layout) {
  TFillPlan Plan;
  Plan.Root =
      Inputs.Letter + ":\\" + (Inputs.Folder.empty() ? std::string() : TargetFolderBelow(Inputs.Folder));
  Plan.Candidates = Inputs.Candidates;
  Plan.CandidateBytes = Inputs.CandidateBytes;
  Plan.Budget = Inputs.Budget;
  Plan.BudgetIsRoom = Inputs.BudgetIsRoom;
  // Kept free only where the budget is the room: a Size of MiB is the user's own bound.
  Plan.Reserve = Inputs.BudgetIsRoom ? Inputs.Reserve : 0;
  Plan.Seed = Inputs.Seed;
  Plan.Layout = Layout.Settings;
  // A target unmounted since the drive test leaves its mount folder behind, on another disk: what
  // lies there is not the target's to clear.
  Plan.ClearOwn = Inputs.ClearOwn;
  Plan.Folder = Inputs.Folder;
  // Known before the listing: the compare of a copy with its record depends on it.
  // The stick's: its TargetFolder may still be to make.
  const std::string Stick = Inputs.Letter + ":\\";
  Plan.FileSystemType = FileSystemType(Stick, Inputs.Mounts);
  // A TargetFolder still to be made (a dry run) holds nothing to clear.
  if (!Root.Gone() && !Root.Absent()) {
    if (Plan.Layout.FilesPerFolder > 0) Plan.RootBefore = ListRootEntries(Plan.Root);
    TPlanCall Call{
        {}, 0, Layout.RecordedPlaylist, TRecordedCopies(Inputs.ClearOwn ? Inputs.Recorded : nullptr)};
    Call.Patterns = ClearPatternsIn(Plan.Root, *Inputs.Extensions, Layout, Call.Playlists);
    Call.KeptCountedBefore =
        Call.Playlists + static_cast<std::size_t>(Inputs.SettingsExtensions < 0 ? Inputs.Extensions->Count()
                                                                                : Inputs.SettingsExtensions);
    ListClearing(Plan, Root, Call, Stop);
    PlanEmptiedFolders(Plan);
  }
  Plan.Rules = TargetRulesFor(Plan.FileSystemType);
  Plan.Room = FreeSpaceOf(Stick);
  if (Plan.Room.Known)
    for (const TPlannedDeletion& D : Plan.Deletions)
      Plan.Room.Bytes += ClustersOf(Plan.Room, D.File.Size);
  if (Plan.BudgetIsRoom) Plan.Budget = RoomBudget(Plan, Inputs.Fresh);
  // The widths follow from the budget: the most copies it can hold.
  Plan.PlayNumberWidth = PlayNumberWidth(Inputs.Candidates, Plan.Budget, Layout.SmallestCandidate);
  Plan.FolderNumberWidth = FolderNumberWidth(
      Plan.Layout.FilesPerFolder, MostCopies(Inputs.Candidates, Plan.Budget, Layout.SmallestCandidate),
      RootAfterClearing(Plan));
  // A journalling disk commits a group of copies with one flush of the file system in the time one
  // copy's flush takes. A FUSE driver's flush of its file system does not reach its disk.
  Plan.GroupedFlushes = OnBlockDevice(Stick) && Plan.FileSystemType.rfind("fuse", 0) != 0;
  return Plan;
}

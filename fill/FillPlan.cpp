// The plan of a fill: the clearing listed from the held root, the target's rules and room.
#include "fill/FillPlan.h"

#include <algorithm>
#include <unordered_set>

#include "fill/Clusters.h"
#include "fill/FreshHistory.h"
#include "fill/PlayNumbers.h"
#include "fill/TemporaryNames.h"
#include "platform/Ascii.h"

std::vector<std::string> ClearPatterns(const std::string& Letter, const TStringList& Extensions) {
  std::vector<std::string> Patterns;
  for (int I = 0; I < Extensions.Count(); ++I)
    Patterns.push_back(Letter + ":\\*." + Extensions[I]);
  // The temporary files of fills: a copy in flight, a playlist or a history not yet renamed.
  Patterns.push_back(Letter + ":\\" + TemporaryMask());
  return Patterns;
}

std::vector<std::string> ClearPatterns(const std::string& Letter, const TStringList& Extensions,
                                       const TLayoutSettings& Layout) {
  std::vector<std::string> Patterns = ClearPatterns(Letter, Extensions);
  if (!Layout.Playlist.empty()) Patterns.insert(Patterns.begin(), Letter + ":\\" + Layout.Playlist);
  return Patterns;
}

namespace {

// The playlists first: the settings' one, and the one the history records where it is another.
std::vector<std::string> ClearPatterns(const std::string& Letter, const TStringList& Extensions,
                                       const TLayoutInputs& Layout, std::size_t& Playlists) {
  std::vector<std::string> Patterns = ClearPatterns(Letter, Extensions, Layout.Settings);
  Playlists = Layout.Settings.Playlist.empty() ? 0 : 1;
  if (!Layout.RecordedPlaylist.empty() &&
      !SameIgnoringAsciiCase(Layout.RecordedPlaylist, Layout.Settings.Playlist)) {
    Patterns.insert(Patterns.begin(), Letter + ":\\" + Layout.RecordedPlaylist);
    ++Playlists;
  }
  return Patterns;
}

} // namespace

std::int64_t RoomBudget(const TFillPlan& Plan, bool Fresh) {
  if (!Plan.Room.Known) return 0;
  // The landing holds these from the room before its first copy; the playlist's lines and the
  // history's growth it holds copy by copy, off the same room.
  int Held = 0;
  if (!Plan.Layout.Playlist.empty()) ++Held;
  if (Fresh) ++Held;
  // The first numbered folder, and the one the copies wait in.
  if (Plan.Layout.FilesPerFolder > 0) Held += 2;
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

// Lists every pattern's files into the plan, each file once: the first pattern that matches it
// deletes it, as the clearing's deletes by pattern did one after the other.
void ListClearing(TFillPlan& Plan, const TTargetRoot& Root, const std::vector<std::string>& Patterns,
                  std::size_t Playlists, const std::function<bool()>& Stop) {
  std::unordered_set<std::string> Seen;
  for (std::size_t P = 0; P < Patterns.size(); ++P) {
    // A target gone since the last pattern leaves nothing further to list: its clearing stops there.
    if ((Stop && Stop()) || Root.Gone()) break;
    TClearPattern Clear{Patterns[P], {}, 0};
    // For each file the walk found, how many of this pattern's deletions came before it.
    std::vector<std::size_t> PlannedBefore;
    std::size_t Planned = 0;
    const auto Found = [&](const TTargetFile& File) {
      PlannedBefore.push_back(Planned);
      // The history of fresh picks stays, whatever the extensions say.
      if (IsHistoryName(File.Path)) return;
      if (!Seen.insert(File.Path).second) return;
      Plan.Deletions.push_back({File, P});
      Plan.Reach.Files.insert(File.Identity);
      Plan.DeletionBytes += File.Size;
      ++Planned;
    };
    const std::string Mask = Patterns[P].substr(Plan.Root.size());
    std::vector<TWalkFailure> Unlisted;
    Clear.Failure = ShellListFilesAt(Root, Plan.Root, Mask, Found, &Plan.Reach.Folders, &Unlisted,
                                     EntersFor(Playlists, P, Mask));
    for (TWalkFailure& Folder : Unlisted) {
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
  Plan.Root = Inputs.Letter + ":\\";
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
  if (!Root.Gone()) {
    if (Plan.Layout.FilesPerFolder > 0) Plan.RootBefore = ListRootEntries(Plan.Root);
    std::size_t Playlists = 0;
    const std::vector<std::string> Patterns =
        ClearPatterns(Inputs.Letter, *Inputs.Extensions, Layout, Playlists);
    ListClearing(Plan, Root, Patterns, Playlists, Stop);
    PlanEmptiedFolders(Plan);
  }
  Plan.FileSystemType = FileSystemType(Plan.Root, Inputs.Mounts);
  Plan.Rules = TargetRulesFor(Plan.FileSystemType);
  Plan.Room = FreeSpaceOf(Plan.Root);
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
  Plan.GroupedFlushes = OnBlockDevice(Plan.Root) && Plan.FileSystemType.rfind("fuse", 0) != 0;
  return Plan;
}

// The first stage of a fill: what it will do, as a value, made by the same code for a dry run and a
// real run: what the clearing deletes, what the fill picks from, the budget and the target's rules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "fill/FillSettings.h"
#include "fill/FreshHistoryFile.h"
#include "fill/LandingLayout.h"
#include "fill/LayoutSettings.h"
#include "fill/OwnClearing.h"
#include "fill/TargetRules.h"
#include "platform/Platform.h"

// One pattern of the clearing ("F:\*.mp3"), and where its listing could not go on.
struct TClearPattern {
  std::string Pattern;
  TWalkFailure Failure;
  // How many of the plan's deletions of this pattern come before that failure.
  std::size_t FailedBefore = 0;
};

// What the clearing reaches, by identity: every folder its walks enter, and every file it deletes
// (a link's own, never its target's).
struct TClearingReach {
  std::unordered_set<TFileIdentity> Folders;
  std::unordered_set<TFileIdentity> Files;
};

// A file the clearing deletes: where it lies below the target's root, and what it is.
struct TPlannedDeletion {
  TTargetFile File;
  std::size_t Pattern = 0; // index into TFillPlan::Patterns: the first pattern that matched it
  TDeletionReason Reason = TDeletionReason::Pattern;
};

struct TFillPlan {
  std::string Root; // the target's root, "F:\", or its TargetFolder, "F:\Music\"
  // TargetFolder, "/" between its names; "" for the root. A folder of the fill's own, whose entries
  // the fill keeps in the order it writes them.
  std::string Folder;
  std::vector<TClearPattern> Patterns;
  std::vector<TPlannedDeletion> Deletions; // each file once, in the order the clearing deletes them
  // The folders the clearing's listing could not look into (lost+found of a user's ext4 stick), each
  // once whatever the patterns: their files stay, and no delete of theirs failed.
  std::vector<TWalkFailure> Unlisted;
  TClearingReach Reach;
  std::int64_t DeletionBytes = 0;
  // Clear=own: only the copies and the playlist the history records, each still as recorded, and the
  // temporary files go.
  bool ClearOwn = false;
  // With ClearOwn: the files of the extensions that no fill recorded (an earlier version's copies, the
  // user's), which stay and which Clear=all would delete.
  int KeptFiles = 0;
  std::int64_t KeptBytes = 0;
  // With ClearOwn: the recorded copies changed since they landed, which stay: the user's now.
  std::vector<TTargetFile> ChangedCopies;
  // With ClearOwn: a file under the settings' playlist name that is no recorded playlist (its host
  // path); the fill would replace it, so it is refused. "" for none.
  std::string PlaylistInTheWay;
  // A dry run: the other folders of the stick that hold a history of fills (host paths, each with its
  // final "/"): a TargetFolder changed since leaves the old one untouched.
  std::vector<std::string> OtherHistories;
  int Candidates = 0;
  std::int64_t CandidateBytes = 0;
  // In bytes: the settings' Size, or with Size=all the room less Reserve and what the layout and the
  // history hold (RoomBudget).
  std::int64_t Budget = 0;
  std::int64_t DurationMs = 0; // the playing-time budget, 0 for none
  bool BudgetIsRoom = false;
  // With BudgetIsRoom: bytes the fill leaves free on the target, kept off the room the landing may take.
  std::int64_t Reserve = 0;
  std::string FileSystemType;
  TTargetRules Rules;
  // The free space as the fill will find it: what is free now and what the clearing frees.
  TFreeSpace Room;
  // The target's flushes reach its medium with one flush of its file system for many copies.
  bool GroupedFlushes = false;
  std::uint64_t Seed = 0;
  // Fresh picks: the round the fill picks in (0 when they are off) and how many candidates are new to it.
  int FreshRound = 0;
  int FreshCandidates = 0;
  // With fresh picks: how the history was read, and the name a damaged one was set aside under (in a
  // dry run, would be).
  THistoryState FreshHistory = THistoryState::Missing;
  std::string FreshSetAside;
  // Every key beyond the basic ones, as the run took it.
  std::vector<TParsedSetting> Settings;
  // Each Exclude mask in key order, with the files it left out of the candidates; a file two masks
  // match counts for the first.
  struct TExclusion {
    std::string Key; // "Exclude0"
    std::string Mask;
    int Files = 0;
  };
  std::vector<TExclusion> Exclusions;
  // How the copies are laid out for players, and the digits of their play numbers and of their
  // numbered folders' names.
  TLayoutSettings Layout;
  int PlayNumberWidth = 3;
  int FolderNumberWidth = 3;
  // With numbered folders: the root as listed before the clearing, and the numbered folders that
  // the clearing empties (Windows paths), which it then removes. The settings' playlist is the
  // clearing's first pattern.
  std::vector<TRootEntry> RootBefore;
  std::vector<std::string> EmptiedFolders;
};

// What the plan is made from.
struct TPlanInputs {
  std::string Letter;            // "F"
  const TStringList* Extensions; // the extensions cleared (ClearedExtensions), in key order
  int Candidates = 0;
  std::int64_t CandidateBytes = 0;
  std::int64_t Budget = 0; // unused with BudgetIsRoom
  std::uint64_t Seed = 0;
  // Size=all: the budget is what the target holds once cleared (RoomBudget).
  bool BudgetIsRoom = false;
  std::int64_t Reserve = 0; // bytes, with BudgetIsRoom only
  bool Fresh = false;       // the history takes room too
  // Clear=own, and the history whose copies it deletes (nullptr for none: then it deletes no copy).
  bool ClearOwn = false;
  const THistory* Recorded = nullptr;
  // How many of Extensions are the settings' own (-1: all): the files that only the others find and no
  // fill recorded are no files of the extensions, so Clear=own does not count them as kept.
  int SettingsExtensions = -1;
  // TargetFolder, "/" between its names: the plan's root is that folder ("F:\Music\"); "" the root.
  std::string Folder{};
  TMountWatch* Mounts = nullptr; // the run's view of the mount table; nullptr reads it afresh
};

// How the copies are to be laid out for players; the default is the plain fill.
struct TLayoutInputs {
  TLayoutSettings Settings;
  std::int64_t SmallestCandidate = 0; // the smallest candidate's size
  // The playlist the history records, in the root, still as recorded: cleared whatever the settings
  // now name; "" for none.
  std::string RecordedPlaylist;
};

// The clearing's patterns for these extensions, in the order it deletes: one per extension (in every
// folder), then the temporary files a killed or unplugged run left ("F:\.trovamel-*.part", in the root
// and the numbered folders directly in it, where fills make them).
std::vector<std::string> ClearPatterns(const std::string& Letter, const TStringList& Extensions);
// The same for a fill laid out by Layout: the settings' playlist goes first, so that a clearing cut
// short leaves no playlist naming copies it deleted.
std::vector<std::string> ClearPatterns(const std::string& Letter, const TStringList& Extensions,
                                       const TLayoutSettings& Layout);
// The budget of Size=all on a plan that knows its room: the room less the plan's Reserve and a cluster
// for each of the playlist, the history (Fresh) and the folders of the layout the fill makes first;
// 0 or less when nothing would be left, and 0 when the room is not known.
std::int64_t RoomBudget(const TFillPlan& Plan, bool Fresh);
// The root as the plan's clearing leaves it (with numbered folders): what a dry run lays its foreseen
// copies out in.
std::vector<TRootEntry> RootAfterClearing(const TFillPlan& Plan);
// Makes the plan, listing the target from its held root; Stop ends the listing between patterns.
TFillPlan PlanFill(const TPlanInputs& Inputs, const TTargetRoot& Root, const std::function<bool()>& Stop,
                   const TLayoutInputs& Layout = TLayoutInputs());

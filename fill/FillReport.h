// What a fill did, as a value every front renders: the copies that landed, the files the clearing
// deleted, the failures, how it ended, and the texts the fronts show for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fill/EjectOutcome.h"
#include "fill/FillPlan.h"
#include "platform/Types.h"

// How a run ended.
enum class TFillEnd {
  Running,       // not ended yet
  BudgetReached, // 16 misses, each a pick too large for what was left of the budget
  MissLimit,     // 16 misses, failed copies or a full medium among them
  AllPicked,     // every candidate landed or was left out
  RootFull,      // the target's root folder took no further entry
  TargetGone,    // the target went away during the fill
  Stopped,       // a stop was asked
  Planned,       // a dry run: the plan is made, nothing was changed
  NotReady,      // "Pas de disque dans le lecteur "
  Locked,        // another run is filling the target
  Refused,       // an error before the clearing: nothing on the target was touched
  Error,         // an error once the clearing had begun
};

struct TLandedCopy {
  TLandedCopy() = default;
  TLandedCopy(std::string Source, std::string Landed, std::int64_t Bytes, std::string Folder = std::string(),
              int PlayNumber = 0)
      : Source(std::move(Source)), Landed(std::move(Landed)), Bytes(Bytes), Folder(std::move(Folder)),
        PlayNumber(PlayNumber) {}

  std::string Source; // Windows path
  std::string Landed; // Windows path on the target, its final name
  std::int64_t Bytes = 0;
  std::string Folder; // the numbered folder it landed in ("001"), "" for the root
  int PlayNumber = 0; // its play number, 0 when the copies are not numbered
  // Its tags, where the run read them and they say so.
  std::optional<std::string> Artist;
  std::optional<std::string> Album;
  std::optional<std::string> Title;
  std::optional<std::int64_t> DurationMs;
  // A conversion's: the source's format ("flac"), and the size foreseen before it was encoded (a dry
  // run's Bytes are that forecast); "" and 0 for a copy as it is.
  std::string ConvertedFrom;
  std::int64_t ForeseenBytes = 0;
};

// What a run read of the candidates' tags; nothing when no setting asked for them.
struct TTagCounts {
  bool Asked = false;
  int Read = 0;            // audio files opened and read
  int FromCache = 0;       // candidates the cache answered
  int Failed = 0;          // candidates whose tags could not be read
  int ExcludedByGenre = 0; // left out by ExcludeGenre
  int WithoutDuration = 0; // left out of a Duration fill: no playing time could be read
};

struct TDeletedFile {
  std::string HostPath;
  std::int64_t Bytes = 0;
};

// The copies that failed for one reason.
struct TFailureReason {
  TOSError Error = WinError::Success;
  int Count = 0;
  std::string Example; // the first source that met it, Windows path
  // What gave the number to that first one: its errno, the failing call and the side it concerns.
  TSysError Cause;
};

// What a warning is about. Each front renders it: the terminal on stderr (as a box's line for the kinds
// that have one, WarningBox), --json in its warnings, the window in its bar's tooltip at the end.
enum class TWarningKind : std::uint8_t {
  Setting,            // a setting the run follows though it likely does not do what was meant; Key names it
  PlaylistNotWritten, // the playlist could not be written; the copies stay
  HistoryDamaged,     // the history of fresh picks could not be read: a new round starts
  HistoryNotWritten,  // the history could not be written, or not all of it: the next fill may not know all
                      // that this one wrote
  NotDeleted,         // a file of a clearing pattern could not be deleted (the clearing's box tells it)
  FolderNotListed,    // the clearing could not look into a folder of the target
  UnreadableFolder,   // the search could not read a folder of the sources
  LockThisMountOnly,  // the target's block device cannot be told: its lock holds this mount only
  SizeBeyondRoom,     // Size is more than the target holds once cleared: the fill ends when it is full
  ListEntriesSkipped, // entries of the list of files that name no candidate, all counted in one warning
  Tags,               // the tags or their cache: a damaged cache set aside, a cache not written, no reader
  NotEjected,         // Eject: the stick was not unmounted, or not powered off, and why
  NotRewritten,       // files ID3 or CoverMax would rewrite landed as they were (a tag or file the rewrite
                      // could not read), all counted in one warning
  ChangedCopyKept,    // Clear=own: a copy a fill recorded, changed since, which stays as the user's
  NotConverted,       // a source to convert that could not be decoded: it failed, for the reason told
};

struct TFillWarning {
  TWarningKind Kind = TWarningKind::Setting;
  std::string Path; // the Windows path it concerns (for a setting: the settings file); "" for none
  TSysError Cause;  // what gave it, where a call did
  std::string Key;  // for a setting: its key; else ""
  std::string Text; // the whole message, as the fronts show it
};

struct TFillReport {
  TFillEnd End = TFillEnd::Running;
  std::string Message; // the error or refusal that ended the run, as its box said it
  std::string Detail;  // the lines beneath it in that box: the drive test's cause
  bool ClearingBegun = false;
  bool DryRun = false;
  std::uint64_t Seed = 0; // the fill's random picks: given, or drawn as the run starts
  bool SeedGiven = false; // given, so the run can be replayed
  std::string Letter;     // the target drive, "F"
  TFillPlan Plan;         // empty until the plan is made
  std::vector<TDeletedFile> Deleted;
  // The first file the clearing could not delete, or the folder its listing could not go on from
  // ("F:\sub\OLD.MP3"), and why; "" when it met none.
  std::string ClearingFailedName;
  TSysError ClearingFailure;
  std::vector<std::string> RemovedFolders; // the numbered folders the clearing emptied, Windows paths
  int FoldersUsed = 0;                     // the numbered folders the copies landed in
  std::string Playlist;                    // Windows path of the playlist written, "" for none
  // In a dry run, the copies it foresees, each under the name it would land under.
  std::vector<TLandedCopy> Copies;
  // Bytes on the target: each landed copy's size, once. The worker's FCopiedBytes counts the same
  // bytes against the budget but is set to the budget at the end, so that the bar shows 100.
  std::int64_t LandedBytes = 0;
  // By error number, ascending.
  std::vector<TFailureReason> Failures;
  int FailedCopies = 0;
  TOSError LastFailure = WinError::Success;
  int Misses = 0;
  // A copy found no room on the medium: the stick is full, though free space said nothing.
  bool MediumFull = false;
  // The history that fresh picks read back could not be written: the next fill would not know what
  // this one did, so the fill counts as failed though its copies stand.
  bool HistoryLost = false;
  // Every warning of the run, in the order told.
  std::vector<TFillWarning> Warnings;
  // The folders of the sources the search could not read (each a warning too).
  int UnreadableFolders = 0;
  TTagCounts Tags;
  std::int64_t LandedDurationMs = 0; // the landed copies' playing time, where tags were read
  // What Eject did once the fill had ended; Asked is None where nothing was tried.
  TEjectOutcome Eject;
  std::int64_t ConvertedAudioMs = 0; // the audio of the conversions landed, as decoded

  int LandedFiles() const { return static_cast<int>(Copies.size()); }
  // The fill's loop ran to one of its own ends, so its summary stands.
  bool FillEnded() const;
};

// The run did what it was asked, as exit code 0 tells: the fill ran (budget reached, 16 misses, every
// candidate picked, or the root full with copies landed) and kept the history it needs; a dry run that
// would run counts as one.
bool FillSucceeded(const TFillReport& Report);
// "F: can be unplugged now." once Eject has unmounted the stick; "" otherwise.
std::string UnpluggedText(const TFillReport& Report);

// A message box the end of a fill asks for.
struct TFillBox {
  std::string Text;
  std::string Caption;
};

// The box a warning is told as where it has one of its own: the playlist and the history, each with
// caption "Trovamel". None for the others (the clearing shows its own box for a file it could not
// delete, during the clearing). The window shows none of them: its bar's tooltip lists every warning.
std::optional<TFillBox> WarningBox(const TFillWarning& Warning);

// What a fill landed, in the words of the window's caption: "Trovamel - 12 files, 248.3 MiB", with
// ", 3 failed" when copies were tried and did not land.
std::string FillSummaryText(int Files, std::int64_t Bytes, int Failed);
// The same for a report; the terminal's line adds what the clearing deleted:
// "Trovamel - 29 files, 7.9 MiB; 12 old files deleted".
std::string FillSummaryText(const TFillReport& Report);
std::string TerminalSummaryText(const TFillReport& Report);
// The terminal's line without its "Trovamel - ": "29 files, 7.9 MiB, 3 failed; 12 old files deleted".
std::string FillTotalsText(const TFillReport& Report);
// A stopped fill: "Stopped: 90 files, 210.3 MiB had landed; the playlist lists them.", the playlist's
// part where one was written.
std::string StoppedText(const TFillReport& Report);
// The end in one short line, as the window's bar shows it: the totals of a fill that ran, else how it
// failed or stopped ("Failed: F: went away; 12 files, 30.1 MiB had landed"); " - 2 warnings" after it
// when the run met some, which the tooltip lists.
std::string FillBarText(const TFillReport& Report);
// The window's caption at the end: the summary of a fill that ran, else "Trovamel - " and the bar's
// failure.
std::string FillCaptionText(const TFillReport& Report);
// The whole report, one fact a line, as the bar's tooltip gives it.
std::string FillReportText(const TFillReport& Report);
// A copy's landing name (Windows path in the target's root) as a host path, the name as the fill gives
// it rather than as a file already there spells it: "/media/ann/STICK/a (2).mp3",
// "/media/ann/STICK/001/0001 a.mp3".
std::string LandedHostPath(const TFillPlan& Plan, const std::string& Landed);
// The box that explains the end of a fill (the target gone, the root full, no copy at all, the stick
// full, failures that made half the misses); none for a fill that needs no word.
std::optional<TFillBox> FillEndBox(const TFillReport& Report);
// What the run said at its end, as the terminal prints it: the error or refusal that ended it with
// its detail on the lines below, else the text of FillEndBox; "" where it said nothing.
std::string FillEndText(const TFillReport& Report);

// The fill worker: reads the settings, collects candidates with the search component, then clears the
// target and fills it with random picks.
#pragma once

class TTargetLock;

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "components/Copyfile.h"
#include "components/FindFile.h"
#include "fill/CandidateList.h"
#include "fill/Converter.h"
#include "fill/FillPhase.h"
#include "fill/FillReport.h"
#include "fill/FillSettings.h"
#include "fill/FreshPicks.h"
#include "fill/MusicPicks.h"
#include "fill/RewrittenCopy.h"
#include "fill/SettingsFile.h"
#include "fill/SizeSetting.h"
#include "fill/TagPass.h"
#include "fill/TargetNames.h"
#include "fill/TargetRules.h"
#include "platform/Platform.h"

// Called on the UI thread at the end of every fill with its report: what landed on the target, what
// the clearing deleted, how many copies were tried and did not land, and how the fill ended.
using TFillReportEvent = std::function<void(TObject* Sender, const TFillReport& Report)>;
// Called on the UI thread as a copy starts (Copied unchanged, Source its Windows path) and as one
// lands (Source empty): the bytes counted so far of the budget.
using TFillProgressEvent =
    std::function<void(TObject* Sender, std::int64_t Copied, std::int64_t Budget, const std::string& Source)>;

// Called on the UI thread as the run goes on: the files found so far, the deletions tried, the copies
// landed. Told at each phase's start, then at most a few times a second.
using TFillPhaseEvent = std::function<void(TObject* Sender, const TFillPhase& Phase)>;

// Called on the UI thread for each warning as the run meets it (a setting that likely does not do what
// was meant, a playlist or a history that could not be written, a folder that could not be read); the
// same warning is kept in the report.
using TFillWarningEvent = std::function<void(TObject* Sender, const TFillWarning& Warning)>;

// How a run ended, in short; the report says more.
enum class TRunOutcome {
  Running,     // not ended yet
  Filled,      // the fill ran to its end (copies that failed are in its report)
  MissingDisk, // "Pas de disque dans le lecteur "
  Failed,      // an error ended it (its message was shown)
  Stopped,     // Stop() was asked
};

class TTrovamelThread : public TThread {
public:
  // Created suspended; ProgressBar is borrowed, not owned. Without one (nullptr) the run moves no bar
  // and makes no UI-thread call for it.
  explicit TTrovamelThread(TProgressView* ProgressBar);
  ~TTrovamelThread() override;

  // The settings file, full path in Windows form or as a host path (default: DefaultSettingsFile()).
  void SetSettingsFile(const std::string& File) { FSettingsFile = File; }
  // The folder that holds trovamel.ini, in Windows form with its final "\".
  void SetSettingsFolder(const std::string& Folder) { FSettingsFile = Folder + "trovamel.ini"; }
  void SetOnFillReport(TFillReportEvent Handler) { FOnFillReport = std::move(Handler); }
  void SetOnProgress(TFillProgressEvent Handler) { FOnProgress = std::move(Handler); }
  void SetOnPhase(TFillPhaseEvent Handler) { FOnPhase = std::move(Handler); }
  const TFillPhaseEvent& OnPhase() const { return FOnPhase; }
  void SetOnWarning(TFillWarningEvent Handler) { FOnWarning = std::move(Handler); }
  // The tag module's host path; "" (the default) looks beside the program, as installed.
  void SetTagModule(const std::string& HostPath) { FTagModule = HostPath; }
  // The UDisks module's host path, for Eject; "" (the default) looks beside the program, as installed.
  void SetEjectModule(const std::string& HostPath) { FEjectModule = HostPath; }
  // The rewrite module's (ID3, CoverMax), the same way.
  void SetRewriteModule(const std::string& HostPath) { FRewriteModule = HostPath; }
  // A dry run reads the settings, tests the drive, refuses overlaps, collects the candidates and
  // makes the fill's plan; it takes no lock and changes nothing on any disk.
  void SetDryRun(bool Value) { FDryRun = Value; }
  // Fixes the fill's random picks, so that a run can be replayed; without it each run draws a seed.
  void SetSeed(std::uint64_t Value) {
    FSeed = Value;
    FSeedGiven = true;
  }
  // The list of files the candidates come from, in place of the settings' List: a file (a host path,
  // or relative to the current folder), or the text of standard input, which its front has read.
  void SetListFile(const std::string& File) { FListFile = File; }
  // Problem: why standard input could not be read, "" when it was.
  void SetListText(std::string Text, std::string Problem) {
    FListText = std::move(Text);
    FListProblem = std::move(Problem);
    FListFromStdin = true;
  }
  // Read once the thread has finished.
  const TFillReport& Report() const { return FReport; }
  TRunOutcome Outcome() const { return FOutcome; }
  // Any thread: the Windows path of the source being copied now ("" before the first copy).
  std::string CurrentSource() const {
    const std::lock_guard Lock(FCurrentLock);
    return FCurrentSource;
  }
  // Asks the run to stop: no further search, copy or deletion; a running copy stops at its next block.
  void Stop();
  // Test seams: run on the worker thread after the search, before the clearing; and before each
  // copy is tried (after the target's device check), with the source's Windows path. Tests use
  // them to change the file system at exactly that moment.
  void SetBeforeFill(std::function<void()> Hook) { FBeforeFill = std::move(Hook); }
  void SetBeforeCopy(std::function<void(const std::string& Source)> Hook) { FBeforeCopy = std::move(Hook); }
  // Test seam: off, each extension is searched by a walk of its own, as one walk stands for.
  void SetOneWalk(bool Value) { FOneWalk = Value; }

  // Searches the source folders, one extension after another.
  void SearchSources();
  void SearchNextExtension(TObject* Sender);
  // The candidates are all known: the fill goes on.
  void SearchDone();
  void FileFound(TObject* Sender, const std::string& Folder, TSearchRec& FileInfo);
  // True when an Exclude mask leaves File (Windows path) out, which it counts for the mask.
  bool Excluded(const std::string& File);
  // Takes a found or listed file as a candidate unless a mask leaves it out.
  void AddCandidate(const std::string& Folder, const std::string& Name, std::int64_t Size,
                    const TFileIdentity& Identity, std::int64_t ModifiedNs);
  // A list of files stands in for the search.
  bool ListGiven() const;
  // The source folders of the run: Directory's, none for a list without Directory.
  std::vector<std::pair<std::string, std::string>> RunSourceFolders() const;
  // The list's text, its host path ("" for standard input) and the host folder its relative entries go
  // against.
  std::string ReadList(std::string& File, std::string& Folder) const;
  // The listed files that exist, have an extension of the settings and lie below Directory where it is
  // given, as candidates in list order; the others are one warning.
  void CollectListed();
  // The finder's OnUnreadableFolder: a folder of the sources that could not be read, told once.
  void UnreadableFolder(const std::string& Folder, const TSysError& Error);
  void FillDrive();
  // A real run takes the stick's locks into Lock; a dry run takes none but meets the same refusals.
  void TakeTargetLock(TTargetLock& Lock);
  // The plan of what the clearing deletes and what the landing may take, with its warnings.
  void PlanStage();
  void ShowProgress();
  // Where the bar stands for the bytes counted so far.
  int ProgressPosition() const;

  // The settings of the run, as read at its start.
  const TFillSettings& Settings() const { return FSettings; }
  const TStringList& Extensions() const { return FSettings.Extensions; }
  const TCandidateList& FoundFiles() const { return *FFoundFiles; }
  std::int64_t MaxBytes() const { return FSettings.MaxBytes; }
  int CopiedFiles() const { return FReport.LandedFiles(); }
  int FailedCopies() const { return FReport.FailedCopies; }
  std::int64_t BytesOnTarget() const { return FReport.LandedBytes; }
  // "Fresh=1": the fill picks what has not landed in the current round of the target's history.
  bool Fresh() const { return FSettings.Fresh; }

protected:
  void Execute() override;

private:
  void ReadSettings();
  // The settings file's host path, for messages.
  const std::string& SettingsName() const { return FSettings.Shown; }
  // Tells each warning; the first error ends the run.
  void TellSettings(const std::vector<TSettingsFinding>& Findings);
  // Keeps Warning in the report and tells it through OnWarning.
  void AddWarning(TFillWarning Warning);
  // Tells OnWarning of a warning the report holds already.
  void TellWarning(const TFillWarning& Warning);
  void RefuseRelativeFolders() const;
  void RefuseOverlappingFolders() const;
  void EndWithError(const std::string& Message);
  // The fill's stages, in call order: refusals and the plan, the clearing, the landing, the report.
  // The seed given, or one drawn for this run.
  std::uint64_t Seed() const;
  void RefuseEmptyFill();
  // No candidate smaller than the budget: nothing to copy, refused before the clearing.
  void RefuseBudgetTooSmall();
  // With TargetFolder: holds that folder in FRoot (as absent where it is missing), the stick's root in
  // FStickRoot; a name the target would change or a link on the way is refused.
  void HoldTargetFolder();
  // A real run, once nothing can refuse it: makes a TargetFolder held as absent, and holds it.
  void MakeTargetFolder();
  // The refusal of a TargetFolder with a link on its way.
  std::string TargetFolderLinkText() const;
  // The folder the fill writes in, "F:\" or "F:\Music\".
  std::string TargetFolderRoot() const;
  // With TargetFolder: once the clearing left it holding nothing but the history, the folder is made
  // again, so that its entries follow one another in the order the fill writes them.
  void RemakeTargetFolder();
  // A dry run: the folders of the stick, other than the target folder, that hold a history of fills.
  void FindOtherHistories();
  // After the plan, with Clear=own: a playlist no fill recorded where the settings' one would land is
  // refused; each recorded copy changed since is a warning.
  void OwnClearingStage();
  // After the plan: Size=all's budget from the room, or the warning of a Size beyond the room.
  void BudgetStage();
  // With a setting that needs them: the candidates' tags, and those the settings leave out.
  void TagStage();
  // Once the budget is known: the albums and artists the landing takes; an album larger than the
  // budget, or with a file left out, is left out whole.
  void MusicStage();
  // With Convert: the conversion module, loaded before anything is deleted, or the fill refused.
  void ConvertStage();
  // With fresh picks, after the plan: the history read, the round found.
  // The history, written when HistoryNeeded says so: read, its round found, a damaged one set aside.
  void FreshStage();
  bool KeepsHistory() const;
  // The playlist the target's history records, in its root and still as recorded; "" for none.
  std::string RecordedPlaylist() const;
  void ClearStage();
  void LandStage();
  void ReportStage();
  // After a fill that ran whole, its lock and its root let go: the stick unmounted as Eject asks.
  void EjectStage();
  // The landing's events: before each copy is tried, and once one has landed.
  void CopyStarting(const std::string& Source);
  void CopyLanded();
  // Tells OnPhase where the run stands: at once with Now, else unless it was told a moment ago.
  void TellPhase(const TFillPhase& Phase, bool Now);
  // The one walk that searches every extension: its masks, then, once it has ended, its lists joined
  // in extension order, as one search per extension would have made them.
  void StartOneWalk();
  void StepBar();
  void JoinExtensionLists();
  // The files the search has found so far, in every extension's list.
  int FoundSoFar() const;

  TProgressView* FProgressBar; // not owned; may be nullptr
  std::unique_ptr<TFindFile> FFinder;
  std::unique_ptr<TCandidateList> FFoundFiles;
  // Read again at the start of each run: the file may change between two.
  TFillSettings FSettings;
  TStringList FClearedExtensions; // ClearedExtensions of FSettings, taken by the plan
  std::int64_t FCopiedBytes = 0;
  TFreshPicks FFreshPicks;

  std::string FSettingsFile; // "" for DefaultSettingsFile()
  std::string FListFile;
  std::string FListText;
  std::string FListProblem;
  bool FListFromStdin = false;
  TFillReportEvent FOnFillReport;
  TFillProgressEvent FOnProgress;
  TFillPhaseEvent FOnPhase;
  std::chrono::steady_clock::time_point FPhaseTold{};
  TFillWarningEvent FOnWarning;
  std::string FTagModule;
  std::string FEjectModule;
  std::string FRewriteModule;
  // Rewrites the copies' bytes as they land; none when no setting asks it.
  std::unique_ptr<TRewrittenCopy> FRewrite;
  TConvertModule FConvertModule; // loaded by ConvertStage when the settings convert
  // The candidates' tags, read by TagStage; none when no setting asks for them.
  std::unique_ptr<TCandidateTags> FTags;
  std::vector<int> FLeftOut; // the candidates the settings leave out by their tags
  TMusicPicks FMusic;        // albums, artists and spacing, from the tags; off without those settings
  bool FDryRun = false;
  bool FSeedGiven = false;
  std::uint64_t FSeed = 0;
  TFillReport FReport;
  std::atomic<TRunOutcome> FOutcome{TRunOutcome::Running};
  std::int64_t FFoundBytes = 0;
  std::set<std::string> FUnreadableFolders; // the folders of the sources told as unreadable this run
  std::int64_t FSmallestFound = -1;         // the smallest candidate's size, -1 before the first
  std::vector<int> FExcluded;               // the files each Exclude mask left out, in key order
  mutable std::mutex FCurrentLock;
  std::string FCurrentSource; // guarded by FCurrentLock
  std::function<void()> FBeforeFill;
  std::function<void(const std::string&)> FBeforeCopy;
  // Kept as long as the worker, since Stop may reach it from another thread at any time.
  std::unique_ptr<TcopyFile> FCopier;
  std::atomic<TcopyFile*> FActiveCopier{nullptr};
  // Set by SearchNextExtension: the next search starts once the current one has returned, so the
  // searches follow one another without nesting one stack level per extension.
  bool FStartPending = false;
  bool FOneWalk = true;
  // During the one walk: each extension's mask and what it found, for the extensions before the
  // first one the finder refused (whose error is raised at its turn, as its own search would).
  struct TExtensionFinds {
    TListingMask Mask;
    TCandidateList Found;
    std::deque<std::uint64_t> WriteTimes; // with fresh picks only
  };
  std::vector<TExtensionFinds> FExtensionFinds;
  std::exception_ptr FRefusedExtension;
  int FRefusedIndex = -1;
  // The target's root, held from the drive test on: the clearing deletes from it, and the landing
  // asks it whether the target has gone.
  TTargetRoot FRoot;
  // The mount table as the run last read it: read again only after a mount or an unmount.
  TMountWatch FMounts;
  // With TargetFolder: the stick's root, while FRoot holds the folder the fill writes in.
  TTargetRoot FStickRoot;
  // The position the fill last had the bar show.
  int FShownPosition = 0;
};

// True when the drive ("F:") holds a readable disk.
bool DiskInDrive(const std::string& RootPath);
// Deletes the files matching a wildcard pattern through the shell; false on any failure. Stop, when
// given, is asked between files and ends the deleting once it answers true.
bool DeleteFiles(const std::string& Pattern, const std::function<bool()>& Stop = nullptr);

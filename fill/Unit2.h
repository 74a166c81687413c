// The fill worker: reads the settings, collects candidates with the search component, then clears the
// target and fills it with random picks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "components/Copyfile.h"
#include "components/FindFile.h"
#include "fill/CandidateList.h"
#include "fill/FreshPicks.h"
#include "fill/SettingsFile.h"
#include "fill/SizeSetting.h"
#include "fill/TargetNames.h"
#include "fill/TargetRules.h"
#include "platform/Platform.h"

// Called on the UI thread at the end of every fill with what landed on the target, and how many copies
// were tried and did not land.
using TFillSummaryEvent = std::function<void(TObject* Sender, int Files, std::int64_t Bytes, int Failed)>;
// Called on the UI thread as a copy starts (Copied unchanged, Source its Windows path) and as one
// lands (Source empty): the bytes counted so far of the budget.
using TFillProgressEvent =
    std::function<void(TObject* Sender, std::int64_t Copied, std::int64_t Budget, const std::string& Source)>;

// How a run ended.
enum class TRunOutcome {
  Running,     // not ended yet
  Filled,      // the fill ran to its end (copies that failed are in its summary)
  MissingDisk, // "Pas de disque dans le lecteur "
  Failed,      // an error ended it (its message was shown)
  Stopped,     // Stop() was asked
};

// What a dry run found: what the clearing would delete, and what the fill would pick from.
struct TDryRunReport {
  std::vector<std::string> WouldDelete; // host paths
  std::int64_t WouldDeleteBytes = 0;
  int Candidates = 0;
  std::int64_t CandidateBytes = 0;
  std::int64_t Budget = 0;
  // With fresh picks: the round the fill would pick in, and how many candidates are new to it.
  bool Fresh = false;
  int Round = 0;
  int FreshCandidates = 0;
};

class TTrovamelThread : public TThread {
public:
  // Created suspended; ProgressBar is borrowed, not owned.
  explicit TTrovamelThread(TProgressView* ProgressBar);
  ~TTrovamelThread() override;

  // The settings file, full path in Windows form (default: DefaultSettingsFile()).
  void SetSettingsFile(const std::string& File) { FSettingsFile = File; }
  // The folder that holds trovamel.ini, in Windows form with its final "\".
  void SetSettingsFolder(const std::string& Folder) { FSettingsFile = Folder + "trovamel.ini"; }
  void SetOnFillSummary(TFillSummaryEvent Handler) { FOnFillSummary = std::move(Handler); }
  void SetOnProgress(TFillProgressEvent Handler) { FOnProgress = std::move(Handler); }
  // A dry run reads the settings, tests the drive, refuses overlaps and collects the candidates; it
  // takes no lock and changes nothing on any disk, and reports instead what the fill would do.
  void SetDryRun(bool Value) { FDryRun = Value; }
  const TDryRunReport& DryRunReport() const { return FReport; }
  // Read once the thread has finished.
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

  void SearchNextExtension(TObject* Sender);
  void FileFound(TObject* Sender, const std::string& Folder, TSearchRec& FileInfo);
  void FillDrive();
  void ShowProgress();
  // Where the bar stands for the bytes counted so far.
  int ProgressPosition() const;

  const TStringList& Extensions() const { return *FExtensions; }
  const TCandidateList& FoundFiles() const { return *FFoundFiles; }
  std::int64_t MaxBytes() const { return FMaxBytes; }
  int CopiedFiles() const { return FCopiedFiles; }
  int FailedCopies() const { return FFailedCopies; }
  std::int64_t BytesOnTarget() const { return FBytesOnTarget; }
  // "Fresh=1": the fill picks what has not landed in the current round of the target's history.
  bool Fresh() const { return FFresh; }

protected:
  void Execute() override;

private:
  void ReadSettings();
  // The settings file's host path, for messages.
  std::string SettingsName() const;
  void RefuseRelativeFolders() const;
  void RefuseOverlappingFolders() const;
  // Copies one candidate's data under a temporary name in the target's root, its flush left pending
  // in FCopier. On failure the partial file is gone and Failure says why.
  bool CopyCandidate(const std::string& Path, TOSError& Failure, std::string& Temporary);
  // One try of one name; on failure the partial file this try made is gone.
  TOSError CopyTo(const std::string& Name);
  // Once its data is on the medium: the copy of Path takes its final name, in the first form the
  // target takes and at the first free number. Landed is that name (the last one refused, when the
  // target took none).
  TOSError NameCopy(const std::string& Temporary, const std::string& Path, std::string& Landed);
  // Deletes a partial copy that a failed try left (Why is that failure). Where it cannot be deleted
  // and the target is still there, the run ends with the file's name and the reason.
  void RemovePartial(const std::string& Name, TOSError Why);
  // After a name was refused or the disk said full at a creation: true when a plain ASCII name of
  // NameLength (at least an 8.3 name) cannot be made in the root either while the medium has room (a
  // FAT16 root holds 512 entries, and a long name takes several).
  bool RootFolderFull(std::size_t NameLength = 12);
  // True once the target has gone (unplugged, its driver dead, its folder deleted), as told by the
  // held root or by Result.
  bool TargetGone(TOSError Result);
  // The fresh picks' round, from the target's history; Largest is the largest size this fill could land.
  void StartFreshPicks(std::int64_t Largest);
  // After the copies: the history with what landed, under a temporary name, then renamed into place.
  void WriteFreshHistory();

  TProgressView* FProgressBar; // not owned
  std::unique_ptr<TFindFile> FFinder;
  std::unique_ptr<TStringList> FExtensions;
  std::unique_ptr<TCandidateList> FFoundFiles;
  std::string FDirectory;
  std::string FLetter;
  std::string FSizeText;
  // The [Drives] folders as the settings wrote them, by upper-case letter.
  std::map<char, std::string> FDriveSettings;
  std::int64_t FCopiedBytes = 0;
  std::int64_t FMaxBytes = 0;
  bool FFresh = false;
  TFreshPicks FFreshPicks;

  std::string FSettingsFile;
  TFillSummaryEvent FOnFillSummary;
  TFillProgressEvent FOnProgress;
  bool FDryRun = false;
  TDryRunReport FReport;
  std::atomic<TRunOutcome> FOutcome{TRunOutcome::Running};
  std::int64_t FFoundBytes = 0;
  mutable std::mutex FCurrentLock;
  std::string FCurrentSource; // guarded by FCurrentLock
  std::function<void()> FBeforeFill;
  std::function<void(const std::string&)> FBeforeCopy;
  std::unique_ptr<TcopyFile> FCopier;
  std::atomic<TcopyFile*> FActiveCopier{nullptr};
  // Set by SearchNextExtension: the next search starts once the current one has returned, so the
  // searches follow one another without nesting one stack level per extension.
  bool FStartPending = false;
  // The target's root, held from the drive test on, to tell when it goes.
  TTargetRoot FRoot;
  bool FTargetGone = false;
  TTargetRules FRules;
  TNoReplace FNoReplace = TNoReplace::Unknown;
  // Names this run's temporary files, so that two runs' never meet.
  std::string FRunTag;
  int FTemporaries = 0;
  TNameNumbers FNumbers;
  // The target's free space left, counted down in whole clusters as copies land.
  TFreeSpace FRoom;
  bool FRootFull = false;
  int FCopiedFiles = 0;
  // The position the fill last had the bar show.
  int FShownPosition = 0;
  int FFailedCopies = 0;
  std::int64_t FBytesOnTarget = 0;
};

// What a fill landed, in the words of the window's caption: "Trovamel - 12 files, 248.3 MiB", with
// ", 3 failed" when copies were tried and did not land.
std::string FillSummaryText(int Files, std::int64_t Bytes, int Failed);
// True when the drive ("F:") holds a readable disk.
bool DiskInDrive(const std::string& RootPath);
// Deletes the files matching a wildcard pattern through the shell; false on any failure. Stop, when
// given, is asked between files and ends the deleting once it answers true.
bool DeleteFiles(const std::string& Pattern, const std::function<bool()>& Stop = nullptr);

// The clearing: planned deletions by identity from the held root, one box per pattern that failed,
// none once the target went away.
#include "fill/FillClear.h"

#include "fill/PathBelowRoot.h"
#include "fill/TargetGone.h"
#include "fill/TemporaryFolder.h"

namespace {

class TClearing {
public:
  TClearing(const TFillPlan& Plan, const TTargetRoot& Root, const std::function<bool()>& Stop,
            const std::function<void(std::size_t)>& Step, std::vector<TDeletedFile>& Deleted)
      : FPlan(Plan), FRoot(Root), FGone(Root), FStop(Stop), FStep(Step), FDeleted(Deleted) {}

  TClearResult Run() {
    for (std::size_t P = 0; P < FPlan.Patterns.size() && FResult.End == TClearEnd::Done; ++P) {
      FPatternFailure.clear();
      ClearPattern(P);
      // The target gone explains every failure of the pattern: the fill's end tells it.
      if (!FPatternFailure.empty() && FResult.End != TClearEnd::TargetGone) {
        ShowDeleteFailure(FPatternFailure, FPatternError.Number);
        FResult.Warnings.push_back(
            {TWarningKind::NotDeleted, FPatternFailure, FPatternError, "",
             "Cannot delete " + FPatternFailure + ": " + SysErrorMessage(FPatternError.Number)});
      }
    }
    return FResult;
  }

private:
  // Deletes the pattern's planned files, from where the last pattern's ended.
  void ClearPattern(std::size_t P) {
    const TClearPattern& Pattern = FPlan.Patterns[P];
    for (std::size_t Of = 0;; ++Of, ++FNext) {
      // A walk that could not go on failed where it did, among the files it had found so far.
      // A folder it could not look into is the plan's warning, not a failed delete of the pattern.
      if (Of == Pattern.FailedBefore && !Pattern.Failure.WindowsName.empty() &&
          !Note(Pattern.Failure.WindowsName, Pattern.Failure.Error, false))
        return;
      if (FNext >= FPlan.Deletions.size() || FPlan.Deletions[FNext].Pattern != P) return;
      if (FStop && FStop()) {
        FResult.End = TClearEnd::Stopped;
        return;
      }
      // Asked before each file: a stick unmounted lazily still answers through the held root, and
      // what it holds is no longer the run's to change.
      if (FGone.After(TSysError())) {
        FResult.End = TClearEnd::TargetGone;
        return;
      }
      if (FStep) FStep(FNext);
      const TTargetFile& File = FPlan.Deletions[FNext].File;
      const TSysError Error = ShellDeleteFileAt(FRoot, File.Path, File.Identity);
      if (!Error.Failed())
        FDeleted.push_back({File.HostPath, File.Size});
      else if (Error.Number != WinError::FileNotFound &&
               !Note(WindowsPathBelowRoot(FPlan.Root, File.Path), Error))
        return;
    }
  }

  // Keeps the first failure of the clearing, and of the pattern for a delete; false once the target
  // went away.
  bool Note(const std::string& Name, const TSysError& Error, bool Delete = true) {
    if (FResult.FailedName.empty()) {
      FResult.FailedName = Name;
      FResult.Failure = Error;
    }
    // A failure that comes from the target having gone, rather than from the file.
    if (FGone.After(Error, true)) {
      FResult.End = TClearEnd::TargetGone;
      return false;
    }
    if (Delete && FPatternFailure.empty()) {
      FPatternFailure = Name;
      FPatternError = Error;
    }
    return true;
  }

  const TFillPlan& FPlan;
  const TTargetRoot& FRoot;
  TTargetGone FGone; // asked before each file and after each failure
  const std::function<bool()>& FStop;
  const std::function<void(std::size_t)>& FStep;
  std::vector<TDeletedFile>& FDeleted;
  TClearResult FResult;
  std::size_t FNext = 0; // the next planned deletion; they come pattern by pattern
  std::string FPatternFailure;
  TSysError FPatternError;
};

} // namespace

TClearResult ClearTarget(const TFillPlan& Plan, const TTargetRoot& Root, const std::function<bool()>& Stop,
                         std::vector<TDeletedFile>& Deleted, const std::function<void(std::size_t)>& Step) {
  return TClearing(Plan, Root, Stop, Step, Deleted).Run();
}

void RemoveClearedFolders(const TFillPlan& Plan, const TTargetRoot& Root, std::vector<std::string>& Removed) {
  // A target gone since leaves its mount folder on the disk beneath: its folders are not the target's.
  if (Root.Gone()) return;
  // A fill stopped short leaves its folder of temporary files, emptied now, whatever the layout is.
  RemoveEmptyTemporaryFolders(Plan.Root);
  if (Plan.Layout.FilesPerFolder <= 0) return;
  Removed = RemoveEmptiedFolders(Plan.Layout, Plan.Root, Plan.RootBefore);
}

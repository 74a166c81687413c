// The clearing: planned deletions by identity from the held root, one box per pattern that failed.
#include "fill/FillClear.h"

#include <algorithm>

namespace {

// The Windows name of a planned file, for messages: "F:\sub\OLD.MP3".
std::string WindowsNameOf(const TFillPlan& Plan, const std::string& Path) {
  std::string Name = Plan.Root + Path;
  std::replace(Name.begin() + static_cast<std::ptrdiff_t>(Plan.Root.size()), Name.end(), '/', '\\');
  return Name;
}

struct TFirstFailure {
  std::string WindowsName;
  TOSError Error = WinError::Success;
  void Note(const std::string& Name, TOSError Code) {
    if (WindowsName.empty()) {
      WindowsName = Name;
      Error = Code;
    }
  }
};

} // namespace

void ClearTarget(const TFillPlan& Plan, const TTargetRoot& Root, const std::function<bool()>& Stop,
                 std::vector<TDeletedFile>& Deleted) {
  std::size_t Next = 0; // the next planned deletion; they come pattern by pattern
  for (std::size_t P = 0; P < Plan.Patterns.size(); ++P) {
    const TClearPattern& Pattern = Plan.Patterns[P];
    TFirstFailure First;
    bool Stopped = false;
    for (std::size_t Of = 0;; ++Of, ++Next) {
      // A walk that could not go on failed where it did, among the files it had found so far.
      if (Of == Pattern.FailedBefore && !Pattern.Failure.WindowsName.empty())
        First.Note(Pattern.Failure.WindowsName, Pattern.Failure.Error);
      if (Next >= Plan.Deletions.size() || Plan.Deletions[Next].Pattern != P) break;
      if (Stop && Stop()) {
        Stopped = true;
        break;
      }
      const TTargetFile& File = Plan.Deletions[Next].File;
      const TOSError Result = ShellDeleteFileAt(Root, File.Path, File.Identity);
      if (Result == WinError::Success)
        Deleted.push_back({File.HostPath, File.Size});
      else if (Result != WinError::FileNotFound)
        First.Note(WindowsNameOf(Plan, File.Path), Result);
    }
    if (!First.WindowsName.empty()) ShowDeleteFailure(First.WindowsName, First.Error);
    if (Stopped) return;
  }
}

void RemoveClearedFolders(const TFillPlan& Plan, const TTargetRoot& Root, std::vector<std::string>& Removed) {
  // A target gone since leaves its mount folder on the disk beneath: its folders are not the target's.
  if (Plan.Layout.FilesPerFolder <= 0 || Root.Gone()) return;
  Removed = RemoveEmptiedFolders(Plan.Layout, Plan.Root, Plan.RootBefore);
}

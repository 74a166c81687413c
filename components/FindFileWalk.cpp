// The folder walk of TFindFile, shared by the linear and the threaded search.
#include <algorithm>

#include "components/FindFileWalk.h"

namespace {

// Every entry except volume labels.
constexpr std::uint32_t WalkAttributes = faReadOnly | faHidden | faSysFile | faDirectory | faArchive;

// Names beginning with "." are never reported nor entered ("." and ".." among them).
inline bool DotName(const std::string& Name) {
  return Name.empty() || Name[0] == '.';
}

} // namespace

void TargetFolderAndMask(const std::string& Target, std::string& Folder, std::string& Mask) {
  // "/" separates folders too: it is how paths are written on this system.
  const std::size_t Cut = Target.find_last_of("\\/:");
  if (Cut == std::string::npos) {
    Folder = ExpandFileName(".");
    Mask = Target;
  } else {
    Folder.assign(Target, 0, Cut + 1);
    Mask.assign(Target, Cut + 1);
    if (Folder.size() == 2 && Folder[1] == ':') Folder += '\\';
    Folder = ExpandFileName(Folder);
  }
  if (Folder.empty() || Folder.back() != '\\') Folder += '\\';
}

void TFolderWalker::Walk(const std::string& Folder, const std::string& Mask) {
  FPath = Folder;
  FMask = Mask;
  FMaskListsAll = Mask == "*.*" || Mask == "*";
  FWalkPath.clear();
  TFolderId Id;
  if (GetFolderId(FPath, Id)) FWalkPath.push_back(Id);
  WalkFolder(0);
}

bool TFolderWalker::OnWalkPath(const TFolderId& Id) const {
  return std::find(FWalkPath.begin(), FWalkPath.end(), Id) != FWalkPath.end();
}

// A folder's own matches are all reported before any of its subfolders is entered, and each
// subfolder is walked completely before the next one.
void TFolderWalker::WalkFolder(std::size_t Depth) {
  if (!FEvents.NewFolder(FPath)) return;
  if (FLevels.size() <= Depth) FLevels.emplace_back();
  std::vector<TSearchRec>& Entries = FLevels[Depth];
  Entries.clear();

  if (!FEvents.Stopped()) {
    FPattern.assign(FPath).append(FMask);
    ListFolder(FPattern, WalkAttributes, Entries);
    for (TSearchRec& Entry : Entries) {
      if (FEvents.Stopped()) break;
      if (DotName(Entry.Name) || !FTest.Passes(FPath, Entry)) continue;
      if (FMaskListsAll && FCriteria.Subfolders) {
        // The listing is walked again for subfolders: a handler must not change it.
        FEntry = Entry;
        FEvents.Found(FPath, FEntry);
      } else {
        FEvents.Found(FPath, Entry);
      }
    }
  }

  if (FEvents.Stopped() || !FCriteria.Subfolders) return;
  if (!FMaskListsAll) {
    Entries.clear();
    FPattern.assign(FPath).append("*.*");
    ListFolder(FPattern, WalkAttributes, Entries);
  }
  const std::size_t PathLength = FPath.size();
  for (const TSearchRec& Entry : Entries) {
    if (FEvents.Stopped()) break;
    if (!(Entry.Attr & faDirectory) || DotName(Entry.Name)) continue;
    FPath.append(Entry.Name).push_back('\\');
    // A link back to a folder on the walk path would make the walk endless.
    TFolderId Id;
    const bool Known = GetFolderId(FPath, Id);
    if (!Known || !OnWalkPath(Id)) {
      if (Known) FWalkPath.push_back(Id);
      WalkFolder(Depth + 1);
      if (Known) FWalkPath.pop_back();
    }
    FPath.resize(PathLength);
  }
}

// The folder walk of TFindFile, shared by the linear and the threaded search.
#include <algorithm>

#include "components/FindFileWalk.h"

namespace {

// Every entry except volume labels.
constexpr std::uint32_t WalkAttributes = faReadOnly | faHidden | faSysFile | faDirectory | faArchive;
// Folders below this depth are walked with their parent closed, so a walk holds at most this many
// folders open.
constexpr std::size_t kOpenDepth = 16;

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
  FMask = TListingMask(Mask);
  FWalkPath.clear();
  // Resolved once; every folder below is its parent's host path and the exact name read there.
  FHost = ToHostPath(FPath);
  if (!FHost.empty() && FHost.back() != '/') FHost += '/';
  TFolderId Id;
  if (Level(0).Reader.Open(FHost, Id)) FWalkPath.push_back(Id);
  WalkFolder(0);
}

TFolderWalker::TLevel& TFolderWalker::Level(std::size_t Depth) {
  while (FLevels.size() <= Depth)
    FLevels.emplace_back();
  return FLevels[Depth];
}

bool TFolderWalker::OnWalkPath(const TFolderId& Id) const {
  return std::find(FWalkPath.begin(), FWalkPath.end(), Id) != FWalkPath.end();
}

// A folder's own matches are all reported before any of its subfolders is entered, and each
// subfolder is walked completely before the next one. The folder's reader is open on entry.
void TFolderWalker::WalkFolder(std::size_t Depth) {
  TLevel& L = FLevels[Depth];
  struct TCloser {
    TFolderReader& Reader;
    ~TCloser() { Reader.CloseFolder(); }
  } Closer{L.Reader};
  if (!FEvents.NewFolder(FPath)) return;
  if (FEvents.Stopped() || !L.Reader.Read()) return;

  // Every matching entry is read before the first is reported, as one listing gives them.
  const std::size_t Count = L.Reader.Count();
  L.FoundCount = 0;
  for (std::size_t I = 0; I < Count; ++I) {
    const std::string_view Name = L.Reader.Name(I);
    if (Name.front() == '.' || !FMask.Matches(Name)) continue; // dot names are never reported
    if (L.FoundCount == L.Found.size()) L.Found.emplace_back();
    if (L.Reader.Get(I, WalkAttributes, L.Found[L.FoundCount])) ++L.FoundCount;
  }
  for (std::size_t K = 0; K < L.FoundCount; ++K) {
    if (FEvents.Stopped()) break;
    TSearchRec& Entry = L.Found[K];
    if (FTest.Passes(FPath, Entry)) FEvents.Found(FPath, Entry);
  }

  if (FEvents.Stopped() || !FCriteria.Subfolders) return;
  L.Subfolders.clear();
  for (std::size_t I = 0; I < Count; ++I)
    if (L.Reader.Name(I).front() != '.' && L.Reader.IsFolder(I)) L.Subfolders.push_back(I);
  // Kept open so that subfolders are found relative to it, except deep down, where the open
  // folders would add up.
  if (Depth >= kOpenDepth) L.Reader.CloseFolder();

  const std::size_t PathLength = FPath.size();
  const std::size_t HostLength = FHost.size();
  for (const std::size_t I : L.Subfolders) {
    if (FEvents.Stopped()) break;
    const std::string_view Name = L.Reader.Name(I);
    FPath.append(Name).push_back('\\');
    FHost.append(Name).push_back('/');
    // A link back to a folder on the walk path would make the walk endless.
    TLevel& Child = Level(Depth + 1);
    TFolderId Id;
    const bool Known = Child.Reader.OpenEntry(L.Reader, I, FHost, Id);
    if (!Known || !OnWalkPath(Id)) {
      if (Known) FWalkPath.push_back(Id);
      WalkFolder(Depth + 1);
      if (Known) FWalkPath.pop_back();
    }
    Child.Reader.CloseFolder();
    FPath.resize(PathLength);
    FHost.resize(HostLength);
  }
}

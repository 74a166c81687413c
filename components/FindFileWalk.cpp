// The folder walk of TFindFile, shared by the linear and the threaded search.
#include <algorithm>
#include <mutex>

#include "components/FindFileReadAheadInternal.h"
#include "components/FindFileWalk.h"
#include "platform/Platform.h"

namespace {

// Every entry except volume labels.
constexpr std::uint32_t kWalkAttributes = faReadOnly | faHidden | faSysFile | faDirectory | faArchive;

// No subfolder.
constexpr std::size_t kNoChild = ~std::size_t{0};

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

TFolderWalker::TFolderWalker(const TSearchCriteria& Criteria, TWalkEvents& Events, TFolderListings* Listings,
                             TReadAhead ReadAhead)
    // The listings are the caller's: held here without a share in them.
    : TFolderWalker(
          Criteria, Events,
          MakeWalkHelpers(std::shared_ptr<TFolderListings>(std::shared_ptr<void>(), Listings), ReadAhead)) {}

TFolderWalker::TFolderWalker(const TSearchCriteria& Criteria, TWalkEvents& Events,
                             std::shared_ptr<TWalkHelpers> Helpers)
    : FCriteria(Criteria), FEvents(Events), FTest(Criteria), FHelpers(std::move(Helpers)) {}

TFolderWalker::~TFolderWalker() = default;

void TFolderWalker::Walk(const std::string& Folder, const std::string& Mask) {
  FPath = Folder;
  FMasks.clear();
  FMasks.emplace_back(Mask);
  for (const std::string& More : FCriteria.MoreMasks)
    FMasks.emplace_back(More);
  FWalkPath.clear();
  FFoldersEntered = 0;
  // Resolved once; every folder below is its parent's host path and the exact name read there.
  FHost = ToHostPath(FPath);
  if (!FHost.empty() && FHost.back() != '/') FHost += '/';
  TWalkSlot* Root;
  {
    const auto Guard = TakeLock(FHelpers->Lock);
    Root = &FHelpers->AcquireLocked();
  }
  // The helpers read for this walk until every slot it used is back.
  FHelpers->Attach(this);
  struct TRelease {
    TWalkHelpers& Helpers;
    TWalkSlot& Slot;
    ~TRelease() {
      Helpers.Release(Slot);
      Helpers.Detach();
    }
  } Release{*FHelpers, *Root};
  Root->Depth = 0;
  Root->Host = FHost;
  Root->Known = Root->Reader.Open(FHost, Root->Id);
  Root->Opened = true;
  WalkFolder(*Root, nullptr, 0);
}

bool TFolderWalker::OnWalkPath(const TFileIdentity& Id) const {
  return std::find(FWalkPath.begin(), FWalkPath.end(), Id) != FWalkPath.end();
}

// Reads an opened folder (Now: its state just taken, when known): its names, the records of the
// entries matching the mask (every one read before the first is reported, as one listing gives them)
// and its subfolders. Runs on the walk's thread or a helper's; it touches the slot and what stays
// fixed during a walk only.
void TFolderWalker::Fill(TWalkSlot& S, const TFolderState* Now) const {
  S.FoundCount = 0;
  S.Subfolders.clear();
  S.ReadOk = S.Reader.Read(Now);
  S.Filled = true;
  if (!S.ReadOk) return;
  const std::size_t Count = S.Reader.Count();
  for (std::size_t I = 0; I < Count; ++I) {
    const std::string_view Name = S.Reader.Name(I);
    if (Name.front() == '.') continue; // dot names are never reported
    if (std::none_of(FMasks.begin(), FMasks.end(), [Name](const TListingMask& M) { return M.Matches(Name); }))
      continue;
    if (S.FoundCount == S.Found.size()) S.Found.emplace_back();
    if (S.Reader.Get(I, kWalkAttributes, S.Found[S.FoundCount])) ++S.FoundCount;
  }
  ListSubfolders(S);
}

void TFolderWalker::ListSubfolders(TWalkSlot& S) const {
  S.Subfolders.clear();
  if (!FCriteria.Subfolders) return;
  const std::size_t Count = S.Reader.Count();
  for (std::size_t I = 0; I < Count; ++I)
    if (S.Reader.Name(I).front() != '.' && S.Reader.IsFolder(I)) S.Subfolders.push_back(I);
}

// After the folder's OnNewFolder: its slot made to hold what the folder holds now. What a helper read
// stays while the folder is the one it read and unchanged since; otherwise the folder is read here,
// opened again first when its name now leads to another. False when there is nothing to report: the
// folder is gone, cannot be read, or is now a link back onto the walk path.
bool TFolderWalker::Refresh(TWalkSlot& S, TWalkSlot* Parent, std::size_t Child) {
  TWalkHelpers& H = *FHelpers;
  // With handlers that change nothing, a folder is as it was when read, ahead or just now.
  if (FCriteria.HandlersChangeNothing && S.Known) {
    if (S.Filled && S.ReadOk) return true;
    if (!S.Filled)
      if (const TFolderState* Opened = S.Reader.OpenedState()) {
        Fill(S, Opened);
        return S.ReadOk;
      }
  }
  const TFolderReader* Beside = Parent != nullptr ? &Parent->Reader : nullptr;
  const std::size_t Entry = Parent != nullptr ? Parent->Subfolders[Child] : 0;
  TFolderState Now;
  if (!TFolderReader::StateOf(Beside, Entry, S.Host, Now)) return false;
  if (!S.Known || !(Now.Id == S.Id)) {
    H.DropChildren(S);
    S.Filled = false;
    S.Known =
        Beside != nullptr ? S.Reader.OpenEntry(*Beside, Entry, S.Host, S.Id) : S.Reader.Open(S.Host, S.Id);
    if (!S.Known || OnWalkPath(S.Id)) return false;
  }
  if (S.Filled && S.ReadOk && S.Reader.Holds(Now)) return true;
  H.DropChildren(S);
  // An automounted folder shows one identity by name and another once open: its own state then.
  Fill(S, Now.Id == S.Id ? &Now : nullptr);
  return S.ReadOk;
}

void TFolderWalker::TellUnreadable(const TWalkSlot& S) {
  const TSysError& Why = S.Reader.LastFailure();
  // A folder found and not read, or one that could not be reached for another cause than being gone.
  const bool NotRead = S.Known ? S.Filled && !S.ReadOk
                               : Why.Number != WinError::FileNotFound && Why.Number != WinError::PathNotFound;
  if (NotRead && Why.Failed()) FEvents.UnreadableFolder(FPath, Why);
}

// Subfolder Child of Folder, opened: read ahead by a helper (waited for while one is at it), or
// opened here, to be read once the walk enters it. The subfolder walked before it (Walked, unless
// kNoChild) is given back under the same lock, and Walked set to kNoChild: the helpers' lock is
// taken once per folder rather than twice, and each time it is, a helper may be waiting for it.
TWalkSlot& TFolderWalker::TakeChild(TWalkSlot& Folder, std::size_t Child, std::size_t& Walked) {
  TWalkHelpers& H = *FHelpers;
  struct TGiveBack {
    TWalkHelpers& Helpers;
    TWalkSlot* Slot = nullptr;
    ~TGiveBack() {
      if (Slot != nullptr) Helpers.Release(*Slot);
    }
  } Before{H};
  TWalkSlot* S;
  {
    auto Guard = TakeLock(H.Lock);
    if (Walked != kNoChild) {
      Before.Slot = H.TakeBackChildLocked(Folder, Walked);
      Walked = kNoChild;
    }
    Folder.Taken = Child + 1;
    S = Folder.Children[Child];
    if (S == nullptr) {
      S = &H.AcquireLocked();
      Folder.Children[Child] = S;
    } else {
      if (H.TakeAheadLocked(*S)) H.WakeLocked(Guard); // room for one more folder to read ahead
      // Rather than wait for a helper at it, the walk reads ahead itself meanwhile: with fewer
      // processors than helpers it would otherwise leave its own idle.
      while (S->Reading && H.ReadAheadOneLocked(Guard, FBlocksSeen))
        ++FReadAheadItself;
      H.WaitUntilReadLocked(Guard, *S);
    }
  }
  if (!S->Opened) TWalkHelpers::OpenChild(Folder, Child, *S);
  return *S;
}

// A folder's own matches are all reported before any of its subfolders is entered, and each
// subfolder is walked completely before the next one. The folder's slot is opened on entry (Known
// and Id tell how); Parent holds it as subfolder Child, or is null for the walk's root.
void TFolderWalker::WalkFolder(TWalkSlot& S, TWalkSlot* Parent, std::size_t Child) {
  ++FFoldersEntered;
  if (!FEvents.NewFolder(FPath)) return;
  if (FEvents.Stopped()) return;
  if (!Refresh(S, Parent, Child)) {
    TellUnreadable(S);
    return;
  }
  FWalkPath.push_back(S.Id);
  struct TOffPath {
    std::vector<TFileIdentity>& Path;
    ~TOffPath() { Path.pop_back(); }
  } OffPath{FWalkPath};

  bool Raised = false;
  for (std::size_t K = 0; K < S.FoundCount; ++K) {
    if (FEvents.Stopped()) break;
    TSearchRec& Entry = S.Found[K];
    if (FTest.Passes(FPath, Entry)) {
      FEvents.Found(FPath, Entry);
      Raised = true;
    }
  }
  if (FEvents.Stopped()) return;
  // The subfolders are those the folder holds once its handlers have run: read again if they may
  // have changed it.
  if (Raised && FCriteria.Subfolders && !FCriteria.HandlersChangeNothing) {
    TFolderState After;
    if (S.Reader.State(After) && !S.Reader.Holds(After)) {
      FHelpers->DropChildren(S);
      if (S.Reader.Read(&After))
        ListSubfolders(S);
      else
        S.Subfolders.clear();
    }
  }

  if (S.Subfolders.empty()) return;
  // Kept open so that subfolders are found relative to it, except deep down, where the open
  // folders would add up (and nothing is read ahead).
  if (S.Depth >= kOpenDepth) S.Reader.CloseFolder();
  FHelpers->Grow(FFoldersEntered);

  const TOnPath OnPath(*FHelpers, S);
  const std::size_t PathLength = FPath.size();
  const std::size_t HostLength = FHost.size();
  // The subfolder walked last, given back as the next is taken, or here once the loop is left.
  std::size_t Walked = kNoChild;
  struct TReleaseLast {
    TWalkHelpers& Helpers;
    TWalkSlot& Folder;
    const std::size_t& Child;
    ~TReleaseLast() {
      if (Child != kNoChild) Helpers.ReleaseChild(Folder, Child);
    }
  } ReleaseLast{*FHelpers, S, Walked};
  for (std::size_t Child = 0; Child < S.Subfolders.size(); ++Child) {
    if (FEvents.Stopped()) break;
    const std::string_view Name = S.Reader.Name(S.Subfolders[Child]);
    FPath.append(Name).push_back('\\');
    FHost.append(Name).push_back('/');
    TWalkSlot& C = TakeChild(S, Child, Walked);
    Walked = Child;
    // A link back to a folder on the walk path would make the walk endless.
    if (!C.Known || !OnWalkPath(C.Id)) WalkFolder(C, &S, Child);
    FPath.resize(PathLength);
    FHost.resize(HostLength);
  }
}

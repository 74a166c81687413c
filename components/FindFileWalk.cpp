// The folder walk of TFindFile, shared by the linear and the threaded search.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "components/FindFileWalk.h"

namespace {

// Every entry except volume labels.
constexpr std::uint32_t WalkAttributes = faReadOnly | faHidden | faSysFile | faDirectory | faArchive;
// Folders below this depth are walked with their parent closed, so a walk holds at most this many
// folders open (and the folders read ahead, and those of slots given back, until they are used again).
constexpr std::size_t kOpenDepth = 16;

// Waits for Done() without sleeping in the kernel at once: what is waited for here takes
// microseconds, less than putting a thread to sleep and waking it.
template <class TDone> void SpinUntil(TDone&& Done) {
  for (unsigned Spins = 0; !Done(); ++Spins)
    if (Spins >= 64) std::this_thread::yield();
}

// The helpers' lock: held for a few loads and stores, so a waiter spins rather than sleeps.
class TSpinLock {
public:
  void lock() {
    while (FHeld.exchange(true, std::memory_order_acquire))
      SpinUntil([this] { return !FHeld.load(std::memory_order_relaxed); });
  }
  void unlock() { FHeld.store(false, std::memory_order_release); }

private:
  std::atomic<bool> FHeld{false};
};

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

TReadAhead TReadAhead::ForThisMachine() {
  // A walk of a small tree is over before helpers would start. A first walk of a tree waits for its
  // helpers up to about eight of them; past that they mostly wait for one another in the kernel.
  const unsigned Processors = std::thread::hardware_concurrency();
  TReadAhead R;
  R.Helpers = Processors > 1 ? std::min(Processors - 1, 8u) : 0;
  R.AfterFolders = 64;
  R.MaxOutstanding = 64;
  return R;
}

// One folder: opened, then read with its matching entries stat'ed and its subfolders found, by the
// walk itself or ahead of it by a helper. Slots are reused from folder to folder.
struct TFolderWalker::TSlot {
  TFolderReader Reader;
  std::size_t Depth = 0;
  std::string Host;    // the folder's host path, ending with "/"
  bool Opened = false; // the open was made: Known and Id give its outcome
  bool Known = false;  // the folder can be reached and has an identity
  TFolderId Id;
  bool Filled = false; // the read below was made
  bool ReadOk = false;
  std::vector<TSearchRec> Found; // the records of the matching entries, strings kept between uses
  std::size_t FoundCount = 0;
  std::vector<std::size_t> Subfolders; // the entries that are folders
  // A helper is reading it: set under the helpers' lock, cleared once what it read may be used.
  std::atomic<bool> Reading{false};
  // Under the helpers' lock.
  bool Ahead = false;           // read by a helper and not yet taken by the walk
  bool Listed = false;          // Children has a place for every subfolder
  std::vector<TSlot*> Children; // per subfolder: its slot once someone opened it, until released
  std::size_t Taken = 0;        // subfolders the walk has come to
};

// The slots, the walk path and the helper threads, behind one lock. Helpers read the folders the
// walk will need soonest: after its current place on the path, in walk order, and into folders
// already read ahead, up to a number of folders read ahead and not yet taken.
class TFolderWalker::THelpers {
public:
  ~THelpers() {
    {
      std::lock_guard<TSpinLock> Guard(Lock);
      Quit = true;
    }
    Wake();
    for (std::thread& T : Threads)
      T.join();
  }

  TSlot& AcquireLocked() {
    if (Free.empty()) {
      Slots.push_back(std::make_unique<TSlot>());
      Free.push_back(Slots.back().get());
    }
    TSlot& S = *Free.back();
    Free.pop_back();
    S.Opened = S.Known = S.Filled = S.ReadOk = S.Ahead = S.Listed = false;
    S.Children.clear();
    S.Taken = 0;
    return S;
  }

  // Takes back whatever was read ahead below a slot the walk holds, so that it may be read again:
  // no helper starts below it from now on, and those at it finish first.
  void DropChildren(TSlot& S) {
    std::vector<TSlot*> Below;
    {
      std::lock_guard<TSpinLock> Guard(Lock);
      S.Listed = false;
      for (TSlot* C : S.Children)
        if (C != nullptr) {
          if (C->Ahead) --Outstanding;
          C->Ahead = false;
          Below.push_back(C);
        }
      S.Children.clear();
    }
    if (Below.empty()) return;
    Wake();
    for (TSlot* C : Below) {
      // A helper still at it finishes first; it lists the children it found under the lock.
      SpinUntil([C] { return !C->Reading.load(std::memory_order_acquire); });
      Release(*C);
    }
  }

  // Gives a slot back, with whatever was read ahead below it; the slot is out of every helper's
  // reach already. Its folder stays open until the slot's next open closes it, mostly on a helper:
  // a close costs the walk as much as a stat.
  void Release(TSlot& S) {
    DropChildren(S);
    std::lock_guard<TSpinLock> Guard(Lock);
    Free.push_back(&S);
  }

  void Start(TFolderWalker& Walker, unsigned Count) {
    std::lock_guard<TSpinLock> Guard(Lock);
    for (unsigned I = 0; I < Count; ++I)
      Threads.emplace_back([this, &Walker] { Run(Walker); });
  }

  // Opens subfolder Child of Parent into S, relative to the parent's open folder (walk or helper).
  static void OpenChild(TSlot& Parent, std::size_t Child, TSlot& S) {
    const std::size_t Entry = Parent.Subfolders[Child];
    S.Depth = Parent.Depth + 1;
    S.Host.assign(Parent.Host).append(Parent.Reader.Name(Entry)).push_back('/');
    S.Known = S.Reader.OpenEntry(Parent.Reader, Entry, S.Host, S.Id);
    S.Opened = true;
  }

  // There may be something to read: helpers asleep look again.
  void Wake() {
    if (Sleepers.load() == 0) return;
    WorkSignal.fetch_add(1);
    WorkSignal.notify_all();
  }

  TSpinLock Lock;
  std::vector<TSlot*> Path;    // the walk path's folders that have subfolders, deepest last
  std::size_t Outstanding = 0; // slots read ahead and not yet taken
  std::size_t MaxOutstanding = 0;
  bool Quit = false;
  std::vector<std::unique_ptr<TSlot>> Slots;
  std::vector<TSlot*> Free;
  std::vector<std::thread> Threads;

private:
  // The first subfolder in walk order, from child From of Folder on, that nobody has opened; false
  // when there is none within reach.
  static bool FindUnopened(TSlot& Folder, std::size_t From, TSlot*& Parent, std::size_t& Child) {
    // Deep folders are walked with their parent closed; none is read ahead there.
    if (!Folder.Listed || Folder.Depth + 1 >= kOpenDepth) return false;
    for (std::size_t I = From; I < Folder.Children.size(); ++I) {
      TSlot* C = Folder.Children[I];
      if (C == nullptr) {
        Parent = &Folder;
        Child = I;
        return true;
      }
      if (!C->Reading.load(std::memory_order_relaxed) && FindUnopened(*C, 0, Parent, Child)) return true;
    }
    return false;
  }

  bool NextLocked(TSlot*& Parent, std::size_t& Child) const {
    if (Outstanding >= MaxOutstanding) return false;
    for (auto It = Path.rbegin(); It != Path.rend(); ++It)
      if (FindUnopened(**It, (*It)->Taken, Parent, Child)) return true;
    return false;
  }

  // Nothing to read: look again for a while, then sleep until the walk signals.
  void Idle(std::unique_lock<TSpinLock>& Guard) {
    const unsigned Signal = WorkSignal.load();
    Guard.unlock();
    for (int Spin = 0; Spin < 50 && WorkSignal.load() == Signal; ++Spin)
      std::this_thread::yield();
    Sleepers.fetch_add(1);
    // The walk changes what there is to do before it reads Sleepers, so looking once more after
    // counting in cannot miss its signal.
    Guard.lock();
    TSlot* Parent;
    std::size_t Child;
    const bool Work = Quit || NextLocked(Parent, Child);
    Guard.unlock();
    if (!Work) WorkSignal.wait(Signal);
    Sleepers.fetch_sub(1);
    Guard.lock();
  }

  void Run(TFolderWalker& Walker) {
    std::unique_lock<TSpinLock> Guard(Lock);
    while (!Quit) {
      TSlot* Parent;
      std::size_t Child;
      if (!NextLocked(Parent, Child)) {
        Idle(Guard);
        continue;
      }
      TSlot& S = AcquireLocked();
      Parent->Children[Child] = &S;
      S.Reading.store(true, std::memory_order_relaxed);
      S.Ahead = true;
      ++Outstanding;
      Guard.unlock();
      // The parent stays open and as it is while this slot is being read: the walk gives a slot
      // back only after the helpers reading below it are done.
      try {
        OpenChild(*Parent, Child, S);
        Walker.Fill(S, nullptr);
      } catch (...) {
        // Out of memory here: the walk opens and reads the folder itself, and meets the error there.
        S.Reader.CloseFolder();
        S.Opened = S.Filled = false;
      }
      Guard.lock();
      if (S.Filled) {
        S.Children.assign(S.Subfolders.size(), nullptr);
        S.Listed = true;
      }
      S.Reading.store(false, std::memory_order_release);
      if (S.Listed && !S.Children.empty()) {
        Guard.unlock();
        Wake(); // its subfolders may be read ahead too
        Guard.lock();
      }
    }
  }

  std::atomic<unsigned> WorkSignal{0};
  std::atomic<unsigned> Sleepers{0};
};

// Puts a folder whose subfolders are being walked on the path the helpers read ahead from, and takes
// it off again.
class TFolderWalker::TOnPath {
public:
  TOnPath(THelpers& Helpers, TSlot& Folder) : FHelpers(Helpers) {
    {
      std::lock_guard<TSpinLock> Guard(Helpers.Lock);
      if (!Folder.Listed) {
        Folder.Children.assign(Folder.Subfolders.size(), nullptr);
        Folder.Listed = true;
      }
      Helpers.Path.push_back(&Folder);
    }
    Helpers.Wake();
  }
  ~TOnPath() {
    std::lock_guard<TSpinLock> Guard(FHelpers.Lock);
    FHelpers.Path.pop_back();
  }
  TOnPath(const TOnPath&) = delete;
  TOnPath& operator=(const TOnPath&) = delete;

private:
  THelpers& FHelpers;
};

TFolderWalker::TFolderWalker(const TSearchCriteria& Criteria, TWalkEvents& Events, TReadAhead ReadAhead)
    : FCriteria(Criteria), FEvents(Events), FTest(Criteria), FReadAhead(ReadAhead),
      FHelpers(std::make_unique<THelpers>()) {
  FHelpers->MaxOutstanding = std::max<std::size_t>(ReadAhead.MaxOutstanding, 1);
}

TFolderWalker::~TFolderWalker() = default;

void TFolderWalker::Walk(const std::string& Folder, const std::string& Mask) {
  FPath = Folder;
  FMask = TListingMask(Mask);
  FWalkPath.clear();
  FFoldersEntered = 0;
  // Resolved once; every folder below is its parent's host path and the exact name read there.
  FHost = ToHostPath(FPath);
  if (!FHost.empty() && FHost.back() != '/') FHost += '/';
  TSlot* Root;
  {
    std::lock_guard<TSpinLock> Guard(FHelpers->Lock);
    Root = &FHelpers->AcquireLocked();
  }
  struct TRelease {
    THelpers& Helpers;
    TSlot& Slot;
    ~TRelease() { Helpers.Release(Slot); }
  } Release{*FHelpers, *Root};
  Root->Depth = 0;
  Root->Host = FHost;
  Root->Known = Root->Reader.Open(FHost, Root->Id);
  Root->Opened = true;
  WalkFolder(*Root, nullptr, 0);
}

bool TFolderWalker::OnWalkPath(const TFolderId& Id) const {
  return std::find(FWalkPath.begin(), FWalkPath.end(), Id) != FWalkPath.end();
}

// Reads an opened folder (Now: its state just taken, when known): its names, the records of the
// entries matching the mask (every one read before the first is reported, as one listing gives them)
// and its subfolders. Runs on the walk's thread or a helper's; it touches the slot and what stays
// fixed during a walk only.
void TFolderWalker::Fill(TSlot& S, const TFolderState* Now) const {
  S.FoundCount = 0;
  S.Subfolders.clear();
  S.ReadOk = S.Reader.Read(Now);
  S.Filled = true;
  if (!S.ReadOk) return;
  const std::size_t Count = S.Reader.Count();
  for (std::size_t I = 0; I < Count; ++I) {
    const std::string_view Name = S.Reader.Name(I);
    if (Name.front() == '.' || !FMask.Matches(Name)) continue; // dot names are never reported
    if (S.FoundCount == S.Found.size()) S.Found.emplace_back();
    if (S.Reader.Get(I, WalkAttributes, S.Found[S.FoundCount])) ++S.FoundCount;
  }
  ListSubfolders(S);
}

void TFolderWalker::ListSubfolders(TSlot& S) const {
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
bool TFolderWalker::Refresh(TSlot& S, TSlot* Parent, std::size_t Child) {
  THelpers& H = *FHelpers;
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

// Subfolder Child of Folder, opened: read ahead by a helper (waited for while one is at it), or
// opened here, to be read once the walk enters it.
TFolderWalker::TSlot& TFolderWalker::TakeChild(TSlot& Folder, std::size_t Child) {
  THelpers& H = *FHelpers;
  TSlot* S;
  {
    std::lock_guard<TSpinLock> Guard(H.Lock);
    Folder.Taken = Child + 1;
    S = Folder.Children[Child];
    if (S == nullptr) {
      S = &H.AcquireLocked();
      Folder.Children[Child] = S;
    } else if (S->Ahead) {
      S->Ahead = false;
      --H.Outstanding;
    }
  }
  H.Wake(); // room for one more folder to read ahead
  SpinUntil([S] { return !S->Reading.load(std::memory_order_acquire); });
  if (!S->Opened) THelpers::OpenChild(Folder, Child, *S);
  return *S;
}

// A folder's own matches are all reported before any of its subfolders is entered, and each
// subfolder is walked completely before the next one. The folder's slot is opened on entry (Known
// and Id tell how); Parent holds it as subfolder Child, or is null for the walk's root.
void TFolderWalker::WalkFolder(TSlot& S, TSlot* Parent, std::size_t Child) {
  ++FFoldersEntered;
  if (!FEvents.NewFolder(FPath)) return;
  if (FEvents.Stopped()) return;
  if (!Refresh(S, Parent, Child)) return;
  FWalkPath.push_back(S.Id);
  struct TOffPath {
    std::vector<TFolderId>& Path;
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
  if (Raised && FCriteria.Subfolders) {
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
  if (FReadAhead.Helpers > 0 && FHelpers->Threads.empty() && FFoldersEntered >= FReadAhead.AfterFolders)
    FHelpers->Start(*this, FReadAhead.Helpers);

  const TOnPath OnPath(*FHelpers, S);
  const std::size_t PathLength = FPath.size();
  const std::size_t HostLength = FHost.size();
  for (std::size_t Child = 0; Child < S.Subfolders.size(); ++Child) {
    if (FEvents.Stopped()) break;
    const std::string_view Name = S.Reader.Name(S.Subfolders[Child]);
    FPath.append(Name).push_back('\\');
    FHost.append(Name).push_back('/');
    TSlot& C = TakeChild(S, Child);
    struct TRelease {
      THelpers& Helpers;
      TSlot& Folder;
      std::size_t Child;
      ~TRelease() {
        TSlot* Slot;
        {
          std::lock_guard<TSpinLock> Guard(Helpers.Lock);
          Slot = Folder.Children[Child];
          Folder.Children[Child] = nullptr;
        }
        Helpers.Release(*Slot);
      }
    } Release{*FHelpers, S, Child};
    // A link back to a folder on the walk path would make the walk endless.
    if (!C.Known || !OnWalkPath(C.Id)) WalkFolder(C, &S, Child);
    FPath.resize(PathLength);
    FHost.resize(HostLength);
  }
}

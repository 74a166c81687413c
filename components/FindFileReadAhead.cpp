// The walk's read-ahead helpers; the locking rules are in FindFileReadAheadInternal.h.
#include <algorithm>
#include <chrono>

#include "components/FindFileReadAheadInternal.h"

TReadAhead TReadAhead::ForThisMachine() {
  // A walk of a small tree is over before helpers would start. A first walk of a tree waits for its
  // helpers up to about eight of them; past that they mostly wait for one another in the kernel.
  // The processors are those this process may run on: a helper more than there are takes a
  // processor from the walk itself.
  const unsigned Processors = UsableProcessors();
  TReadAhead R;
  R.Helpers = Processors > 1 ? std::min(Processors - 1, 8u) : 0;
  R.AfterFolders = 64;
  R.MaxOutstanding = 64;
  // A helper waiting for the disk takes no processor, so a cold tree is read fastest with more of
  // them than there are processors: on a 15-processor machine, with the page cache dropped, 20
  // helpers with 128 folders ahead took a 200,000-file search from about 1.28 to 1.12 times fd's
  // time, where 28 with 256 gained less. A folder read from memory takes tens of microseconds.
  R.DiskHelpers = R.Helpers > 0 ? std::max(R.Helpers, std::min(2 * Processors, 20u)) : 0;
  R.DiskMaxOutstanding = 128;
  R.SlowReadNs = 1'000'000;
  R.SlowReadsToGrow = 16;
  R.SlowFromDiskOnly = true;
  return R;
}

std::shared_ptr<TWalkHelpers> MakeWalkHelpers(std::shared_ptr<TFolderListings> Listings,
                                              TReadAhead ReadAhead) {
  return std::make_shared<TWalkHelpers>(std::move(Listings), ReadAhead);
}

TWalkHelpers::TWalkHelpers(std::shared_ptr<TFolderListings> Listings, TReadAhead ReadAhead)
    : FListings(std::move(Listings)), FReadAhead(ReadAhead) {}

TWalkHelpers::~TWalkHelpers() {
  {
    const auto Guard = TakeLock(Lock);
    Quit = true;
  }
  WorkReady.notify_all();
  for (std::thread& T : Threads)
    T.join();
}

void TWalkHelpers::Attach(TFolderWalker* W) {
  const auto Guard = TakeLock(Lock);
  Walker = W;
}

void TWalkHelpers::Detach() {
  std::vector<TWalkSlot*> Idle;
  {
    const auto Guard = TakeLock(Lock);
    Walker = nullptr;
    Idle = Free;
  }
  // With no walker attached no helper takes a slot, and every slot is free: their folders close
  // here, so that nothing of the tree stays open between searches (a stick could not be unmounted),
  // and what they learnt of file systems goes with the walk.
  for (TWalkSlot* S : Idle) {
    S->Reader.CloseFolder();
    S->Reader.ForgetFileSystems();
  }
}

TWalkSlot& TWalkHelpers::AcquireLocked() {
  if (Free.empty()) {
    Slots.push_back(std::make_unique<TWalkSlot>(FListings.get()));
    Free.push_back(Slots.back().get());
  }
  TWalkSlot& S = *Free.back();
  Free.pop_back();
  S.Opened = S.Known = S.Filled = S.ReadOk = S.Ahead = S.Listed = false;
  S.Children.clear();
  S.Taken = 0;
  return S;
}

bool TWalkHelpers::TakeAheadLocked(TWalkSlot& S) {
  if (!S.Ahead) return false;
  S.Ahead = false;
  --Outstanding;
  return true;
}

void TWalkHelpers::WaitUntilReadLocked(std::unique_lock<std::mutex>& Guard, TWalkSlot& S) {
  if (!S.Reading) return;
  ++DoneWaiters;
  ReadDone.wait(Guard, [&S] { return !S.Reading; });
  --DoneWaiters;
}

void TWalkHelpers::DropChildren(TWalkSlot& S) {
  std::vector<TWalkSlot*> Below;
  {
    auto Guard = TakeLock(Lock);
    S.Listed = false;
    if (S.Children.empty()) return;
    bool Freed = false;
    for (TWalkSlot* C : S.Children)
      if (C != nullptr) {
        if (C->Ahead) {
          --Outstanding;
          Freed = true;
        }
        C->Ahead = false;
        Below.push_back(C);
      }
    S.Children.clear();
    if (Freed) WakeLocked(Guard); // room for more folders ahead
    // A helper still at one finishes first; it lists the children it found under the lock.
    for (TWalkSlot* C : Below)
      WaitUntilReadLocked(Guard, *C);
  }
  for (TWalkSlot* C : Below)
    Release(*C);
}

bool TWalkHelpers::FreeIfLeafLocked(TWalkSlot& S) {
  // Most folders have no subfolders: nothing below to drop, so the slot goes back at once.
  if (!S.Children.empty()) return false;
  S.Listed = false;
  Free.push_back(&S);
  return true;
}

void TWalkHelpers::Release(TWalkSlot& S) {
  {
    const auto Guard = TakeLock(Lock);
    if (FreeIfLeafLocked(S)) return;
  }
  DropChildren(S);
  const auto Guard = TakeLock(Lock);
  Free.push_back(&S);
}

TWalkSlot* TWalkHelpers::TakeBackChildLocked(TWalkSlot& Folder, std::size_t Child) {
  TWalkSlot* S = Folder.Children[Child];
  Folder.Children[Child] = nullptr;
  return FreeIfLeafLocked(*S) ? nullptr : S;
}

void TWalkHelpers::ReleaseChild(TWalkSlot& Folder, std::size_t Child) {
  TWalkSlot* S;
  {
    // The walk's commonest release, a folder without subfolders, under one lock.
    auto Guard = TakeLock(Lock);
    S = TakeBackChildLocked(Folder, Child);
  }
  if (S != nullptr) Release(*S);
}

void TWalkHelpers::Grow(std::size_t FoldersEntered) {
  if (FReadAhead.Helpers == 0) return;
  if (Threads.empty()) {
    if (FoldersEntered >= FReadAhead.AfterFolders) Start(FReadAhead.Helpers, FReadAhead.MaxOutstanding);
    return;
  }
  if (!Grown.load(std::memory_order_relaxed) && FReadAhead.DiskHelpers > FReadAhead.Helpers &&
      SlowReads.load(std::memory_order_relaxed) >= FReadAhead.SlowReadsToGrow) {
    Grown.store(true, std::memory_order_relaxed);
    Start(FReadAhead.DiskHelpers - FReadAhead.Helpers, FReadAhead.DiskMaxOutstanding);
  }
}

void TWalkHelpers::Start(unsigned Count, std::size_t Outstanding) {
  auto Guard = TakeLock(Lock);
  MaxOutstanding = std::max<std::size_t>(Outstanding, 1);
  for (unsigned I = 0; I < Count; ++I)
    Threads.emplace_back([this] { Run(); });
  WakeLocked(Guard); // room for more folders ahead
}

void TWalkHelpers::WakeLocked(std::unique_lock<std::mutex>& Guard) {
  // Woken once half the room ahead is free, rather than one for each folder taken: each wake costs
  // the waker a few microseconds and the woken a trip through the scheduler. One is woken here, and
  // it wakes the others (Run).
  if (Sleepers == 0 || Outstanding * 2 > MaxOutstanding) return;
  Guard.unlock();
  WorkReady.notify_one();
  LockBriefly(Guard);
}

void TWalkHelpers::OpenChild(TWalkSlot& Parent, std::size_t Child, TWalkSlot& S) {
  const std::size_t Entry = Parent.Subfolders[Child];
  S.Depth = Parent.Depth + 1;
  S.Host.assign(Parent.Host).append(Parent.Reader.Name(Entry)).push_back('/');
  S.Known = S.Reader.OpenEntry(Parent.Reader, Entry, S.Host, S.Id);
  S.Opened = true;
}

// The first subfolder in walk order, from child From of Folder on, that nobody has opened; false
// when there is none within reach.
bool TWalkHelpers::FindUnopened(TWalkSlot& Folder, std::size_t From, TWalkSlot*& Parent, std::size_t& Child) {
  // Deep folders are walked with their parent closed; none is read ahead there.
  if (!Folder.Listed || Folder.Depth + 1 >= kOpenDepth) return false;
  for (std::size_t I = From; I < Folder.Children.size(); ++I) {
    TWalkSlot* C = Folder.Children[I];
    if (C == nullptr) {
      Parent = &Folder;
      Child = I;
      return true;
    }
    if (!C->Reading && FindUnopened(*C, 0, Parent, Child)) return true;
  }
  return false;
}

bool TWalkHelpers::NextLocked(TWalkSlot*& Parent, std::size_t& Child) const {
  if (Walker == nullptr || Outstanding >= MaxOutstanding) return false;
  for (auto It = Path.rbegin(); It != Path.rend(); ++It)
    if (FindUnopened(**It, (*It)->Taken, Parent, Child)) return true;
  return false;
}

bool TWalkHelpers::SlowFromDisk(std::uint64_t& BlocksSeen) const {
  if (!FReadAhead.SlowFromDiskOnly) return true;
  // Asked after slow reads only, as asking costs a system call: a thread's count of blocks read
  // has grown since its last slow read when one of its reads since then waited for the disk. Its
  // first slow read only sets where the count stands.
  const std::uint64_t Now = ThisThreadBlockReads();
  const bool Grew = BlocksSeen != kBlocksUnseen && Now > BlocksSeen;
  BlocksSeen = Now;
  return Grew;
}

void TWalkHelpers::Run() {
  std::uint64_t BlocksSeen = kBlocksUnseen;
  auto Guard = TakeLock(Lock);
  while (!Quit) {
    if (ReadAheadOneLocked(Guard, BlocksSeen)) continue;
    // Whoever changes what there is to do does so under the lock before waking, so a look under the
    // lock and this wait cannot miss it.
    ++Sleepers;
    WorkReady.wait(Guard);
    --Sleepers;
    // The walk wakes one helper, and each helper woken the next while there is a folder to read: each
    // thread woken costs the waker a few microseconds, and the walk's own thread is the one the whole
    // walk waits for. One that finds nothing to read wakes nobody, so idle helpers sleep (woken
    // helpers that woke all the others whatever there was to do kept waking one another all run).
    TWalkSlot* Parent;
    std::size_t Child;
    if (Sleepers > 0 && !Quit && NextLocked(Parent, Child)) {
      Guard.unlock();
      WorkReady.notify_one();
      LockBriefly(Guard);
    }
  }
}

bool TWalkHelpers::ReadAheadOneLocked(std::unique_lock<std::mutex>& Guard, std::uint64_t& BlocksSeen) {
  TWalkSlot* Parent;
  std::size_t Child;
  if (!NextLocked(Parent, Child)) return false;
  TWalkSlot& S = AcquireLocked();
  Parent->Children[Child] = &S;
  S.Reading = true;
  S.Ahead = true;
  ++Outstanding;
  const TFolderWalker& W = *Walker;
  Guard.unlock();
  // The parent stays open and as it is while this slot is being read: the walk gives a slot
  // back only after the helpers reading below it are done, and stays attached until then.
  try {
    const auto Began = std::chrono::steady_clock::now();
    OpenChild(*Parent, Child, S);
    // Read as soon as opened: the open's own look at the folder is its state now.
    W.Fill(S, S.Reader.OpenedState());
    if (std::chrono::steady_clock::now() - Began > std::chrono::nanoseconds(FReadAhead.SlowReadNs) &&
        !Grown.load(std::memory_order_relaxed) && SlowFromDisk(BlocksSeen))
      SlowReads.fetch_add(1, std::memory_order_relaxed);
  } catch (...) {
    // Out of memory here: the walk opens and reads the folder itself, and meets the error there.
    S.Reader.CloseFolder();
    S.Opened = S.Filled = false;
  }
  LockBriefly(Guard);
  if (S.Filled) {
    S.Children.assign(S.Subfolders.size(), nullptr);
    S.Listed = true;
  }
  S.Reading = false;
  // Its subfolders may be read ahead too: by this helper, next, which wakes another if need be.
  if (DoneWaiters > 0) {
    Guard.unlock();
    ReadDone.notify_all();
    LockBriefly(Guard);
  }
  return true;
}

TFolderWalker::TOnPath::TOnPath(TWalkHelpers& Helpers, TWalkSlot& Folder) : FHelpers(Helpers) {
  {
    auto Guard = TakeLock(Helpers.Lock);
    if (!Folder.Listed) {
      Folder.Children.assign(Folder.Subfolders.size(), nullptr);
      Folder.Listed = true;
    }
    Helpers.Path.push_back(&Folder);
    Helpers.WakeLocked(Guard);
  }
}

TFolderWalker::TOnPath::~TOnPath() {
  auto Guard = TakeLock(FHelpers.Lock);
  FHelpers.Path.pop_back();
}

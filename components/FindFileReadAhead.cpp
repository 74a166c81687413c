// The walk's read-ahead helpers; the locking rules are in FindFileReadAheadInternal.h.
#include <algorithm>
#include <chrono>

#include "components/FindFileReadAheadInternal.h"

TReadAhead TReadAhead::ForThisMachine() {
  // A walk of a small tree is over before helpers would start. A first walk of a tree waits for its
  // helpers up to about eight of them; past that they mostly wait for one another in the kernel.
  const unsigned Processors = std::thread::hardware_concurrency();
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
  return R;
}

TFolderWalker::THelpers::~THelpers() {
  {
    std::lock_guard<TSpinLock> Guard(Lock);
    Quit = true;
  }
  Wake();
  for (std::thread& T : Threads)
    T.join();
}

TFolderWalker::TSlot& TFolderWalker::THelpers::AcquireLocked() {
  if (Free.empty()) {
    Slots.push_back(std::make_unique<TSlot>(FListings));
    Free.push_back(Slots.back().get());
  }
  TSlot& S = *Free.back();
  Free.pop_back();
  S.Opened = S.Known = S.Filled = S.ReadOk = S.Ahead = S.Listed = false;
  S.Children.clear();
  S.Taken = 0;
  return S;
}

void TFolderWalker::THelpers::DropChildren(TSlot& S) {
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

void TFolderWalker::THelpers::Release(TSlot& S) {
  DropChildren(S);
  std::lock_guard<TSpinLock> Guard(Lock);
  Free.push_back(&S);
}

void TFolderWalker::THelpers::Start(TFolderWalker& Walker, unsigned Count, std::size_t Outstanding) {
  {
    std::lock_guard<TSpinLock> Guard(Lock);
    MaxOutstanding = std::max<std::size_t>(Outstanding, 1);
    for (unsigned I = 0; I < Count; ++I)
      Threads.emplace_back([this, &Walker] { Run(Walker); });
  }
  Wake(); // room for more folders ahead
}

void TFolderWalker::THelpers::OpenChild(TSlot& Parent, std::size_t Child, TSlot& S) {
  const std::size_t Entry = Parent.Subfolders[Child];
  S.Depth = Parent.Depth + 1;
  S.Host.assign(Parent.Host).append(Parent.Reader.Name(Entry)).push_back('/');
  S.Known = S.Reader.OpenEntry(Parent.Reader, Entry, S.Host, S.Id);
  S.Opened = true;
}

void TFolderWalker::THelpers::Wake() {
  if (Sleepers.load() == 0) return;
  WorkSignal.fetch_add(1);
  WorkSignal.notify_all();
}

// The first subfolder in walk order, from child From of Folder on, that nobody has opened; false
// when there is none within reach.
bool TFolderWalker::THelpers::FindUnopened(TSlot& Folder, std::size_t From, TSlot*& Parent,
                                           std::size_t& Child) {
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

bool TFolderWalker::THelpers::NextLocked(TSlot*& Parent, std::size_t& Child) const {
  if (Outstanding >= MaxOutstanding) return false;
  for (auto It = Path.rbegin(); It != Path.rend(); ++It)
    if (FindUnopened(**It, (*It)->Taken, Parent, Child)) return true;
  return false;
}

// Nothing to read: look again for a while, then sleep until the walk signals.
void TFolderWalker::THelpers::Idle(std::unique_lock<TSpinLock>& Guard) {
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

void TFolderWalker::THelpers::Run(TFolderWalker& Walker) {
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
      const auto Began = std::chrono::steady_clock::now();
      OpenChild(*Parent, Child, S);
      Walker.Fill(S, nullptr);
      if (std::chrono::steady_clock::now() - Began > std::chrono::nanoseconds(Walker.FReadAhead.SlowReadNs))
        SlowReads.fetch_add(1, std::memory_order_relaxed);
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

TFolderWalker::TOnPath::TOnPath(THelpers& Helpers, TSlot& Folder) : FHelpers(Helpers) {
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

TFolderWalker::TOnPath::~TOnPath() {
  std::lock_guard<TSpinLock> Guard(FHelpers.Lock);
  FHelpers.Path.pop_back();
}

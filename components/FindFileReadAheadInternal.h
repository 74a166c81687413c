// The walk's read-ahead: helper threads that open and read the folders the walk is about to enter.
// Internal to the finder, and not installed.
//
// Locking rules, in one place:
// - One lock, THelpers::Lock, guards the helpers' shared state: Path, Outstanding, Quit, Slots, Free,
//   Threads, and in every slot Ahead, Listed, Children and Taken. It is held for a few loads and
//   stores only; nothing that can block (an open, a read, a stat, a wake) is ever done under it.
// - A slot's reading state (Reader, Opened, Known, Id, Filled, ReadOk, Found, FoundCount, Subfolders)
//   belongs to one thread at a time. A helper takes a slot by setting Reading under the lock and
//   gives it up by clearing Reading (release); the walk waits for Reading to clear (acquire) before it
//   touches a slot a helper may have had.
// - A helper reads a folder relative to its parent's open folder and names. The walk gives a slot
//   back (Release) only after it has waited for every helper below it (DropChildren), so a parent
//   stays open and unchanged while a helper uses it.
// - Idle helpers spin a little, then sleep on WorkSignal; the walk wakes them (Wake) after each
//   change that may give them work, and only when some are asleep.
//
// Why a spin lock and spinning waits rather than a mutex and a condition variable: what is waited for
// takes microseconds, less than a sleep and a wake in the kernel. Measured when the read-ahead was
// written (a warm 200,000-file tree, 15 processors): the helpers made a first walk about 3.2 times as
// fast as the walk alone, and the spin lock about twice as fast as a std::mutex in its place. Measure
// with bench/compare before swapping either.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/FindFileWalk.h"

// Folders below this depth are walked with their parent closed, so a walk holds at most this many
// folders open (and the folders read ahead, and those of slots given back, until they are used again).
constexpr std::size_t kOpenDepth = 16;

// Waits for Done() without sleeping in the kernel at once.
template <class TDone> void SpinUntil(TDone&& Done) {
  for (unsigned Spins = 0; !Done(); ++Spins)
    if (Spins >= 64) std::this_thread::yield();
}

// The helpers' lock (see above).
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

// One folder: opened, then read with its matching entries stat'ed and its subfolders found, by the
// walk itself or ahead of it by a helper. Slots are reused from folder to folder.
struct TFolderWalker::TSlot {
  explicit TSlot(TFolderListings* Listings) : Reader(Listings) {}

  // The reading state: one thread's at a time, passed on through Reading.
  TFolderReader Reader;
  std::size_t Depth = 0;         // below the walk's root; deep folders are read with their parent closed
  std::string Host;              // the folder's host path, ending with "/"
  bool Opened = false;           // the open was made: Known and Id give its outcome
  bool Known = false;            // the folder can be reached and has an identity
  TFileIdentity Id;              // to tell a folder replaced since, and a link back onto the walk path
  bool Filled = false;           // the read below was made
  bool ReadOk = false;           // and gave names
  std::vector<TSearchRec> Found; // the records of the matching entries, strings kept between uses
  std::size_t FoundCount = 0;    // how many of Found this read filled
  std::vector<std::size_t> Subfolders; // the entries that are folders
  // A helper is reading it: set under the lock, cleared once what it read may be used.
  std::atomic<bool> Reading{false};

  // Under the lock.
  bool Ahead = false;           // read by a helper and not yet taken by the walk (counts in Outstanding)
  bool Listed = false;          // Children has a place for every subfolder, so helpers may go below
  std::vector<TSlot*> Children; // per subfolder: its slot once someone opened it, until released
  std::size_t Taken = 0;        // subfolders the walk has come to: helpers read only those after
};

// The slots, the walk path and the helper threads. Helpers read the folders the walk will need
// soonest: after its current place on the path, in walk order, and into folders already read ahead,
// up to MaxOutstanding folders read ahead and not yet taken.
class TFolderWalker::THelpers {
public:
  explicit THelpers(TFolderListings* Listings) : FListings(Listings) {}
  ~THelpers(); // stops and joins the helpers
  THelpers(const THelpers&) = delete;
  THelpers& operator=(const THelpers&) = delete;

  // A free slot, made ready for a new folder. Under the lock.
  TSlot& AcquireLocked();
  // Takes back whatever was read ahead below a slot the walk holds, so that it may be read again:
  // no helper starts below it from now on, and those at it finish first.
  void DropChildren(TSlot& S);
  // Gives a slot back, with whatever was read ahead below it; the slot is out of every helper's
  // reach already. Its folder stays open until the slot's next open closes it, mostly on a helper:
  // a close costs the walk as much as a stat.
  void Release(TSlot& S);
  // Starts Count more helpers, with up to Outstanding folders ahead from now on.
  void Start(TFolderWalker& Walker, unsigned Count, std::size_t Outstanding);
  // Opens subfolder Child of Parent into S, relative to the parent's open folder (walk or helper).
  static void OpenChild(TSlot& Parent, std::size_t Child, TSlot& S);
  // There may be something to read: helpers asleep look again.
  void Wake();

  TSpinLock Lock;
  std::vector<TSlot*> Path;                  // the walk path's folders that have subfolders, deepest last
  std::size_t Outstanding = 0;               // slots read ahead and not yet taken
  std::size_t MaxOutstanding = 0;            // each holds a folder open
  bool Quit = false;                         // the walker is going: helpers end
  std::vector<std::unique_ptr<TSlot>> Slots; // every slot made, for their lifetime
  std::vector<TSlot*> Free;                  // those not in use
  std::vector<std::thread> Threads;          // started once a walk has entered enough folders
  std::atomic<unsigned> SlowReads{0};        // folders read ahead that waited for the disk

private:
  static bool FindUnopened(TSlot& Folder, std::size_t From, TSlot*& Parent, std::size_t& Child);
  bool NextLocked(TSlot*& Parent, std::size_t& Child) const;
  void Idle(std::unique_lock<TSpinLock>& Guard);
  void Run(TFolderWalker& Walker);

  TFolderListings* FListings;          // given to every slot's reader
  std::atomic<unsigned> WorkSignal{0}; // bumped by Wake; sleeping helpers wait on it
  std::atomic<unsigned> Sleepers{0};   // helpers asleep or about to be, so Wake can skip the bump
};

// Puts a folder whose subfolders are being walked on the path the helpers read ahead from, and takes
// it off again.
class TFolderWalker::TOnPath {
public:
  TOnPath(THelpers& Helpers, TSlot& Folder);
  ~TOnPath();
  TOnPath(const TOnPath&) = delete;
  TOnPath& operator=(const TOnPath&) = delete;

private:
  THelpers& FHelpers;
};

// The walk's read-ahead: helper threads that open and read the folders the walk is about to enter.
// Internal to the finder, and not installed.
//
// Locking rules, in one place:
// - One mutex, TWalkHelpers::Lock, guards the helpers' shared state: Walker, Path, Outstanding,
//   MaxOutstanding, Quit, Slots, Free, and in every slot Reading, Ahead, Listed, Children and Taken.
//   It is held for a few loads and stores only; nothing that can block (an open, a read, a stat, a
//   wake) is ever done under it. It is taken with TakeLock or LockBriefly, which try it for a moment
//   first; only a condition variable's wait takes it back without trying.
// - A slot's reading state (Reader, Opened, Known, Id, Filled, ReadOk, Found, FoundCount, Subfolders)
//   belongs to one thread at a time. A helper takes a slot by setting Reading under the lock and
//   gives it up by clearing Reading under the lock; the walk waits on ReadDone for Reading to clear
//   before it touches a slot a helper may have had. While it would wait, the walk reads ahead
//   itself by the same rule (ReadAheadOneLocked), as one more helper.
// - A helper reads a folder relative to its parent's open folder and names. The walk gives a slot
//   back (Release) only after it has waited for every helper below it (DropChildren), so a parent
//   stays open and unchanged while a helper uses it.
// - Idle helpers sleep on WorkReady; the walk wakes them after each change that may give them work.
// - The helpers outlive the walkers: a finder keeps one set for all its searches, and one walker at
//   a time is attached (Walker), from the start of its walk to its end, when every slot is back.
//
// Why every wait blocks in the kernel rather than spinning: the helpers and the walk wait for one
// another for microseconds, but a spinning or yielding thread keeps a processor from the thread it
// waits for as soon as there are fewer processors than threads, and yields are system calls too.
// Measured on a warm 200,000-file dry run of 3 extensions, paired alternating runs, a 15-core machine
// shared with a load of about 30: blocking used 0.80 times the processor time of the spin lock and
// yielding waits (0.91 pinned to 2 processors), and 0.66 on 1,000,000 files; the wall time was 1.15
// and 1.31 pinned, as the spinning threads take processors from the other processes on a loaded
// machine. Wakes are few on purpose: one for each folder taken (a helper woken, which woke the next)
// took 2.7 times the spinning walk's time, with 417,000 futex calls for 33,000 folders; helpers now
// wake together once half the room ahead is free, and take more work as they finish without a wake.
// The helpers grow for the disk only on reads that read blocks from storage: on a busy machine a
// read that waited for a processor counted as slow, and 20 helpers took the warm run from 0.9 to
// 1.5 s. The count of blocks read is asked after slow reads only: asked around every read, it was
// 33,000 system calls of the 200,000-file run.
// Why the lock is tried for a moment before a thread sleeps for it, and why the walk wakes one
// sleeping helper, which wakes the others: on a warm 200,000-file dry run of 3 extensions (a 15-core
// virtual machine, paired alternating runs), a third of the walk's thread went to sleeping for the
// lock and waking the threads that slept for it or for work. Trying first took the run to 0.67 times
// its time (0.65 on 1,000,000 files, 0.96 pinned to 2 processors), and 0.80 with 30 busy processes
// beside it (0.93 pinned), using less processor time in each; 16 tries gained less, 256 no more.
// Taking the lock once per folder rather than twice (the folder walked before is given back as the
// next is taken) took 0.92 times the time, waking one helper rather than all 0.97.
// Why the walk reads ahead rather than wait for a helper at the folder it needs: pinned to 2
// processors (one helper), the walk waited 26,000 times in that run, for 0.7 s of its 1.0 s, and
// the helper read nearly every folder alone. Reading ahead meanwhile took the pinned run to 0.54
// times its time (11 paired runs), where the waits are few on 15 processors and the time stayed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "components/FindFileWalk.h"

// Every wait for the helpers' lock first tries it for a moment (kLockTries pauses of the processor,
// about 1.5 us here) and only then sleeps. The lock is held for a few loads and stores, and a
// sleeping thread costs the one that lets the lock go a wake (futex_wake and the scheduler), and
// itself a trip back through the scheduler. See the measured reasons above.
constexpr int kLockTries = 64;

// Locks Guard (unlocked, on the helpers' lock) as above.
inline void LockBriefly(std::unique_lock<std::mutex>& Guard) {
  for (int I = 0; I < kLockTries; ++I) {
    if (Guard.try_lock()) return;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
  }
  Guard.lock();
}

// The helpers' lock M, taken as above.
inline std::unique_lock<std::mutex> TakeLock(std::mutex& M) {
  std::unique_lock<std::mutex> Guard(M, std::defer_lock);
  LockBriefly(Guard);
  return Guard;
}

// Folders below this depth are walked with their parent closed, so a walk holds at most this many
// folders open (and the folders read ahead, and those of slots given back, until they are used again).
constexpr std::size_t kOpenDepth = 16;

// A thread's count of blocks read from storage, before it first looked.
constexpr std::uint64_t kBlocksUnseen = ~std::uint64_t{0};

// One folder: opened, then read with its matching entries stat'ed and its subfolders found, by the
// walk itself or ahead of it by a helper. Slots are reused from folder to folder.
struct TWalkSlot {
  explicit TWalkSlot(TFolderListings* Listings) : Reader(Listings) {}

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

  // Under the lock.
  bool Reading = false;             // a helper is reading it
  bool Ahead = false;               // read by a helper and not yet taken by the walk (counts in Outstanding)
  bool Listed = false;              // Children has a place for every subfolder, so helpers may go below
  std::vector<TWalkSlot*> Children; // per subfolder: its slot once someone opened it, until released
  std::size_t Taken = 0;            // subfolders the walk has come to: helpers read only those after
};

// The slots, the walk path and the helper threads, for one walker at a time. Helpers read the
// folders the walk will need soonest: after its current place on the path, in walk order, and into
// folders already read ahead, up to MaxOutstanding folders read ahead and not yet taken.
class TWalkHelpers {
public:
  // Listings: given to every slot's reader (may be null).
  TWalkHelpers(std::shared_ptr<TFolderListings> Listings, TReadAhead ReadAhead);
  ~TWalkHelpers(); // stops and joins the helpers
  TWalkHelpers(const TWalkHelpers&) = delete;
  TWalkHelpers& operator=(const TWalkHelpers&) = delete;

  const TReadAhead& ReadAhead() const { return FReadAhead; }
  TFolderListings* Listings() const { return FListings.get(); }
  // The walker whose walk the helpers read ahead for, or null between walks.
  void Attach(TFolderWalker* Walker);
  // The walk is over and every slot back: no walker attached, and every slot's folder closed.
  void Detach();

  // A free slot, made ready for a new folder. Under the lock.
  TWalkSlot& AcquireLocked();
  // Takes back whatever was read ahead below a slot the walk holds, so that it may be read again:
  // no helper starts below it from now on, and those at it finish first.
  void DropChildren(TWalkSlot& S);
  // Gives a slot back, with whatever was read ahead below it; the slot is out of every helper's
  // reach already. Its folder stays open until the slot's next open closes it, mostly on a helper:
  // a close costs the walk as much as a stat.
  void Release(TWalkSlot& S);
  // Takes subfolder Child's slot from Folder and gives it back as Release does.
  void ReleaseChild(TWalkSlot& Folder, std::size_t Child);
  // The same under the lock, for a slot without anything below it; one that may have something is
  // returned instead, to be given back with Release once the lock is let go.
  TWalkSlot* TakeBackChildLocked(TWalkSlot& Folder, std::size_t Child);
  // The walk takes S, read ahead for it or being read: true when that left room for another.
  // Under the lock.
  bool TakeAheadLocked(TWalkSlot& S);
  // Waits until no helper reads S. Under the lock.
  void WaitUntilReadLocked(std::unique_lock<std::mutex>& Guard, TWalkSlot& S);
  // Reads the folder the walk will need soonest among those nobody has opened, as a helper does;
  // false when there is none within reach. Under the lock, which it lets go for the read.
  // BlocksSeen is the calling thread's own, kBlocksUnseen at first (see SlowFromDisk).
  bool ReadAheadOneLocked(std::unique_lock<std::mutex>& Guard, std::uint64_t& BlocksSeen);
  // Called by the walk after it entered FoldersEntered folders: starts the helpers once there are
  // enough, and more of them once reads ahead wait for the disk.
  void Grow(std::size_t FoldersEntered);
  // Opens subfolder Child of Parent into S, relative to the parent's open folder (walk or helper).
  static void OpenChild(TWalkSlot& Parent, std::size_t Child, TWalkSlot& S);
  // There may be something to read: a helper asleep, if any, looks again. Under the lock, which it
  // lets go for the wake.
  void WakeLocked(std::unique_lock<std::mutex>& Guard);
  // Threads started so far (the walk's thread only).
  std::size_t ThreadCount() const { return Threads.size(); }

  std::mutex Lock;
  std::vector<TWalkSlot*> Path; // the walk path's folders that have subfolders, deepest last

private:
  void Start(unsigned Count, std::size_t Outstanding);
  static bool FindUnopened(TWalkSlot& Folder, std::size_t From, TWalkSlot*& Parent, std::size_t& Child);
  bool NextLocked(TWalkSlot*& Parent, std::size_t& Child) const;
  void Run();
  // Gives S back when nothing was read below it; false when something may have been. Under the lock.
  bool FreeIfLeafLocked(TWalkSlot& S);
  // Whether a slow read waited for the disk rather than for a processor (when that is asked).
  bool SlowFromDisk(std::uint64_t& BlocksSeen) const;

  std::shared_ptr<TFolderListings> FListings; // given to every slot's reader
  const TReadAhead FReadAhead;
  TFolderWalker* Walker = nullptr;               // under the lock
  std::size_t Outstanding = 0;                   // slots read ahead and not yet taken
  std::size_t MaxOutstanding = 0;                // each holds a folder open
  bool Quit = false;                             // the helpers are going: they end
  std::vector<std::unique_ptr<TWalkSlot>> Slots; // every slot made, for their lifetime
  std::vector<TWalkSlot*> Free;                  // those not in use
  std::condition_variable WorkReady;             // something to read, or Quit
  std::condition_variable ReadDone;              // a slot's Reading cleared
  std::size_t DoneWaiters = 0;                   // walks waiting on ReadDone, under the lock
  std::size_t Sleepers = 0;                      // helpers waiting on WorkReady, under the lock
  std::vector<std::thread> Threads;              // the walk's thread only starts them
  std::atomic<bool> Grown{false};                // the helpers grew for a tree read from the disk
  std::atomic<unsigned> SlowReads{0};            // folders read ahead that waited for the disk
};

// Puts a folder whose subfolders are being walked on the path the helpers read ahead from, and takes
// it off again.
class TFolderWalker::TOnPath {
public:
  TOnPath(TWalkHelpers& Helpers, TWalkSlot& Folder);
  ~TOnPath();
  TOnPath(const TOnPath&) = delete;
  TOnPath& operator=(const TOnPath&) = delete;

private:
  TWalkHelpers& FHelpers;
};

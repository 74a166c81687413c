// Listing a folder by wildcard mask, with Windows attribute bits, 64-bit sizes and file times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Errors.h"
#include "platform/FileIdentity.h"
#include "platform/ListingMask.h"
#include "platform/UniqueFd.h"

// Windows attribute bits.
constexpr std::uint32_t faReadOnly = 0x01;
constexpr std::uint32_t faHidden = 0x02;
constexpr std::uint32_t faSysFile = 0x04;
constexpr std::uint32_t faVolumeID = 0x08;
constexpr std::uint32_t faDirectory = 0x10;
constexpr std::uint32_t faArchive = 0x20;
constexpr std::uint32_t faAnyFile = 0x3F;

// One directory entry. Times are 100-ns ticks since 1601-01-01 UTC.
struct TSearchRec {
  std::string Name;
  std::int64_t Size = 0;
  std::uint32_t Attr = 0;
  std::uint64_t CreationTime = 0;
  std::uint64_t LastAccessTime = 0;
  std::uint64_t LastWriteTime = 0;
  // Ours: the file's device and inode, as an open of it would find them (links followed); none for a
  // folder.
  TFileIdentity Identity;
  // Ours: the last write to the nanosecond, since 1970 (LastWriteTime drops what is below 100 ns).
  std::int64_t ModifiedNs = 0;
};

// Lists Pattern ("C:\Music\*.mp3": only the last part is a mask). Entries come sorted by name ignoring
// the case of a-z, ties by bytes. An entry carrying hidden, system, directory or volume bits that
// Attr does not ask for is left out. Folders have 0x10; files 0x20, plus 0x01 without the owner's
// write bit and 0x02 for names beginning with ".". Links are followed; broken links, devices, pipes
// and sockets are left out, and so are names holding "\". A missing or unreadable folder lists
// nothing. Returns false when the folder could not be listed.
bool ListFolder(const std::string& Pattern, std::uint32_t Attr, std::vector<TSearchRec>& Entries);

// Identity of a folder (device and inode), to notice a folder already being walked; false when the
// folder cannot be reached.
bool GetFolderIdentity(const std::string& WindowsFolder, TFileIdentity& Id);

// What tells whether a folder may have changed since it was read: its identity, and the two times
// that every change of its entries moves.
struct TFolderState {
  TFileIdentity Id;
  std::int64_t ModifiedNs = 0;
  std::int64_t ChangedNs = 0;
  bool operator==(const TFolderState&) const = default;
};

struct TFolderNameTable;

// The folder listings kept for reuse, and the one rule by which a listing stands for a folder later:
// - A read is trustworthy when the folder's file system keeps folder times fine-grained and inode
//   numbers fixed (ext4, xfs, btrfs, tmpfs; never FAT, exFAT or FUSE, whose times are coarse and
//   whose inode numbers are made afresh) and the folder had last changed more than one timestamp tick
//   before the read began: a change within the tick of the read might leave its times as they were.
// - A trustworthy read holds the folder's names and entry types for as long as the folder keeps the
//   state (identity and times) it had when the read began.
// Only trustworthy reads are kept, so a kept listing found for a folder's state now holds its names;
// the readers given these listings look here before they read. Whoever makes the listings owns them
// (a finder keeps its own across its searches); they are safe to share between threads, and stop
// growing at an eighth of the memory (at most 1 GiB), keeping what they hold.
class TFolderListings {
public:
  // How long a change of a folder may leave its times unmoved.
  static constexpr std::int64_t kDefaultTickNs = 20'000'000;
  // Tick: the timestamp tick to allow for. Tests that wait for the clock themselves pass 0.
  explicit TFolderListings(std::int64_t TickNs = kDefaultTickNs);
  ~TFolderListings();
  TFolderListings(const TFolderListings&) = delete;
  TFolderListings& operator=(const TFolderListings&) = delete;

  std::int64_t TickNs() const { return FTickNs; }
  // Drops every listing kept (to give the memory back, or to read afresh).
  void Clear();

private:
  friend class TFolderReader;
  class TStore;
  std::shared_ptr<const TFolderNameTable> Find(const TFolderState& Now) const;
  // True when the table was kept: from then on other readers may share it.
  bool Keep(std::shared_ptr<const TFolderNameTable> Table);

  std::int64_t FTickNs;
  std::unique_ptr<TStore> FStore;
};

// One read of a host folder for a walk: the names and entry types, sorted as ListFolder sorts them,
// from which the entries matching a mask and the subfolders are both taken. The folder stays open
// from Open until the next Open or CloseFolder; the names stay readable until the next Open. With
// listings given, a folder's kept listing is reused and a trustworthy read is kept (see
// TFolderListings); Get and IsFolder always look at the entry itself. One reader is meant to be
// reused from folder to folder.
class TFolderReader {
public:
  // Listings, when given, must outlive the reader.
  explicit TFolderReader(TFolderListings* Listings = nullptr);
  ~TFolderReader();
  TFolderReader(const TFolderReader&) = delete;
  TFolderReader& operator=(const TFolderReader&) = delete;

  // Opens HostFolder (a host path) and gives its identity, from the open folder, or from the folder
  // itself where it cannot be opened (unreadable). False when it cannot be reached as a folder.
  bool Open(const std::string& HostFolder, TFileIdentity& Id);
  // Open for entry Index of the folder Parent has open, found relative to it (cheaper than the whole
  // path); HostFolder is that entry's full host path, used when Parent has been closed.
  bool OpenEntry(const TFolderReader& Parent, std::size_t Index, const std::string& HostFolder,
                 TFileIdentity& Id);
  // The state of the folder now at entry Index of the folder Parent has open, or at HostFolder when
  // Parent is null or closed, links followed. False where no folder is there.
  static bool StateOf(const TFolderReader* Parent, std::size_t Index, const std::string& HostFolder,
                      TFolderState& State);
  // The state of the open folder now; false when none is open.
  bool State(TFolderState& State) const;
  // The state the last Open or OpenEntry found the folder in, taken from the folder it opened: a read
  // that follows the open at once may pass it as Now. Null when that open opened nothing.
  const TFolderState* OpenedState() const { return FFd.IsOpen() && FOpened ? &FOpenedState : nullptr; }
  // Reads the names of the open folder, again from the start if it was read before; false, with no
  // names, when it cannot be read. Now, when given, is the open folder's state just taken.
  bool Read(const TFolderState* Now = nullptr);
  // True when the names read are those the folder holds in state Now: the read was trustworthy and
  // saw state Now (see TFolderListings).
  bool Holds(const TFolderState& Now) const;
  std::size_t Count() const;
  // Names are never ".", ".." nor hold "\".
  std::string_view Name(std::size_t Index) const;
  // Entry Index as ListFolder would give it with Attr; false where ListFolder would leave it out.
  bool Get(std::size_t Index, std::uint32_t Attr, TSearchRec& Rec) const;
  // True when entry Index is a folder, links followed.
  bool IsFolder(std::size_t Index) const;
  void CloseFolder();
  // Why the folder of the last Open or OpenEntry could not be opened or read: the first call that
  // failed since that open (its errno, call, and the source side); Number is WinError::Success while
  // none did. Kept from the failure itself: the good path makes no call for it.
  const TSysError& LastFailure() const { return FFailure; }
  // Forgets what it learnt of each device's file system: a device number may be given to another file
  // system once the first is unmounted. A walk's end calls it.
  void ForgetFileSystems();

private:
  bool FileSystemKeepsFolderStates(const TFileIdentity& Id);
  bool OpenAt(int DirFd, const char* Path, TFileIdentity& Id);
  // Keeps the failure of Call, just made, unless one came before it since the open.
  void Fail(TSysCall Call) const;

  TFolderListings* FListings;
  TUniqueFd FFd;
  bool FRead = false;   // the open folder was read: a new read starts over
  bool FOpened = false; // FOpenedState is the open folder's, from its open
  mutable TSysError FFailure;
  TFolderState FOpenedState;
  bool FFileSystemKnown = false; // FFileSystemKeeps is known for FFileSystemDevice
  bool FFileSystemKeeps = false;
  std::uint64_t FFileSystemDevice = 0;
  std::shared_ptr<TFolderNameTable> FOwn;         // this reader's table, refilled in place, never shared
  std::shared_ptr<const TFolderNameTable> FNames; // the names being read (FOwn or a shared one)
  std::unique_ptr<unsigned char[]> FBuffer;       // the directory read buffer, made on first read
};

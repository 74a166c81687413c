// Listing a folder: Windows attribute bits, sizes and file times, and the reader that walks keep
// reading folders with, with the listings kept for reuse.
#include "platform/Listing.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/Drives.h"
#include "platform/ErrorsInternal.h"
#include "platform/PosixInternal.h"
#include "platform/Time.h"

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

std::uint64_t FileTimeOf(const struct statx_timestamp& T) {
  return UnixToFileTime(static_cast<std::int64_t>(T.tv_sec), static_cast<std::int64_t>(T.tv_nsec));
}

// The bits that leave an entry out unless the caller asks for them; read-only and archive never do.
constexpr std::uint32_t kSelectiveBits = faHidden | faSysFile | faDirectory | faVolumeID;

// The record of entry Name (NameView is the same name) of the folder open as DirFd, as a listing with
// Attr gives it; false where the listing leaves the entry out. Type is the entry type the directory
// read gave, so that most entries left out cost no statx.
bool RecordOf(int DirFd, const char* Name, std::string_view NameView, unsigned char Type, std::uint32_t Attr,
              TSearchRec& Rec) {
  const bool Dotted = NameView.front() == '.';
  switch (Type) {
  case DT_FIFO:
  case DT_CHR:
  case DT_BLK:
  case DT_SOCK:
    return false;
  case DT_DIR:
    if ((Attr & faDirectory) == 0) return false;
    break;
  case DT_REG:
    if (Dotted && (Attr & faHidden) == 0) return false;
    break;
  default: // links and file systems that give no type: statx tells
    break;
  }

  struct statx Info;
  constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_INO | STATX_SIZE | STATX_ATIME | STATX_MTIME |
                               STATX_CTIME | STATX_BTIME;
  if (statx(DirFd, Name, AT_NO_AUTOMOUNT, kWanted, &Info) != 0)
    return false; // a broken link, or gone since the directory was read

  std::uint32_t Bits = 0;
  std::int64_t Size = 0;
  Rec.Identity = TFileIdentity();
  if (S_ISDIR(Info.stx_mode)) {
    Bits = faDirectory;
  } else if (S_ISREG(Info.stx_mode)) {
    Bits = faArchive;
    if ((Info.stx_mode & S_IWUSR) == 0) Bits |= faReadOnly;
    if (Dotted) Bits |= faHidden;
    Size = static_cast<std::int64_t>(Info.stx_size);
    Rec.Identity = IdentityOf(Info);
  } else {
    return false; // a link to a device, pipe or socket
  }
  if ((Bits & kSelectiveBits & ~Attr) != 0) return false;

  Rec.Name.assign(NameView);
  Rec.Size = Size;
  Rec.Attr = Bits;
  Rec.CreationTime = FileTimeOf((Info.stx_mask & STATX_BTIME) ? Info.stx_btime : Info.stx_ctime);
  Rec.LastAccessTime = FileTimeOf(Info.stx_atime);
  Rec.LastWriteTime = FileTimeOf(Info.stx_mtime);
  Rec.ModifiedNs = static_cast<std::int64_t>(Info.stx_mtime.tv_sec) * 1'000'000'000 + Info.stx_mtime.tv_nsec;
  return true;
}

} // namespace

bool ListFolder(const std::string& Pattern, std::uint32_t Attr, std::vector<TSearchRec>& Entries) {
  Entries.clear();
  const std::size_t Cut = Pattern.find_last_of("\\/");
  if (Cut == std::string::npos) return false;
  const std::string Host = ToHostPath(Pattern.substr(0, Cut + 1));
  if (Host.empty()) return false;
  const TListingMask Mask(Pattern.substr(Cut + 1));

  TUniqueFd Fd(RetryOnEintr([&] { return open(Host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!Fd.IsOpen()) return false;
  const TUniqueDir Dir(fdopendir(Fd.Get()));
  if (!Dir) return false;
  Fd.Release(); // the stream owns it now
  const int DirFd = dirfd(Dir.get());

  // Name tests first: they need no metadata, so only matching entries are ever stat'ed.
  while (const dirent* Entry = readdir(Dir.get())) {
    const std::string_view Name(Entry->d_name);
    if (Name == "." || Name == "..") continue;
    if (Name.find('\\') != kNpos) // no Windows form for it
      continue;
    if (!Mask.Matches(Name)) continue;
    TSearchRec& Rec = Entries.emplace_back();
    if (!RecordOf(DirFd, Entry->d_name, Name, Entry->d_type, Attr, Rec)) Entries.pop_back();
  }

  std::sort(Entries.begin(), Entries.end(),
            [](const TSearchRec& A, const TSearchRec& B) { return ListingNameBefore(A.Name, B.Name); });
  return true;
}

bool GetFolderIdentity(const std::string& WindowsFolder, TFileIdentity& Id) {
  const std::string Host = ToHostPath(WindowsFolder);
  if (Host.empty()) return false;
  struct stat Info;
  if (stat(Host.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) return false;
  Id = IdentityOf(Info);
  return true;
}

// ---- One read per folder, and the listings kept for reuse -----------------------------------------

// The names and entry types of one folder, sorted, with what tells whether they still hold.
struct TFolderNameTable {
  struct TItem {
    std::uint32_t Offset = 0; // into Names, where the name is followed by a zero byte
    std::uint16_t Length = 0; // a name holds at most 255 bytes
    unsigned char Type = DT_UNKNOWN;
  };
  std::string Names;
  std::vector<TItem> Items;
  TFolderState State;   // the folder's as the read began
  bool Trusted = false; // the names hold for as long as the folder keeps State

  std::size_t Bytes() const { return sizeof(*this) + Names.capacity() + Items.capacity() * sizeof(TItem); }
  std::string_view NameAt(const TItem& Item) const { return {Names.data() + Item.Offset, Item.Length}; }
};

namespace {

constexpr std::size_t kReadBufferBytes = 32768;

// Past this no more listings are kept, and those kept stay: the folders read first are found again
// and only the rest are read afresh, so a tree too large for it costs no more than its excess. An
// eighth of the memory, up to 1 GiB: a listing of 1,000,000 files in 55,000 folders takes about
// 55 MB.
std::size_t CacheLimitBytes() {
  static const std::size_t Limit = [] {
    const long Pages = sysconf(_SC_PHYS_PAGES);
    const long PageBytes = sysconf(_SC_PAGESIZE);
    const std::size_t Floor = std::size_t{64} << 20, Ceiling = std::size_t{1} << 30;
    if (Pages <= 0 || PageBytes <= 0) return Floor;
    const std::size_t Eighth = static_cast<std::size_t>(Pages) / 8 * static_cast<std::size_t>(PageBytes);
    return std::clamp(Eighth, Floor, Ceiling);
  }();
  return Limit;
}

TFolderState StateFrom(const struct stat& Info) {
  return {IdentityOf(Info), Nanoseconds(Info.st_mtim), Nanoseconds(Info.st_ctim)};
}

// Whether the file system of Fd keeps folder times fine-grained and inode numbers fixed, so that a
// folder with the same identity and times is the same, unchanged. FAT and exFAT keep folder times to
// the second and number inodes afresh once evicted; FUSE says nothing of its daemon's. Known ones
// only.
bool KeepsFolderStates(int Fd) {
  struct statfs Info;
  if (fstatfs(Fd, &Info) != 0) return false;
  switch (static_cast<std::uint32_t>(Info.f_type)) {
  case EXT4_SUPER_MAGIC: // ext2 and ext3 too; one with small inodes keeps seconds, told by its times
  case XFS_SUPER_MAGIC:
  case BTRFS_SUPER_MAGIC:
  case TMPFS_MAGIC:
    return true;
  default:
    return false;
  }
}

// The rule above TFolderListings on the folder's times, for a read that began at ReadAtNs of a folder
// in State; its file system is judged apart. Times without nanoseconds are those of a file system
// that keeps seconds only.
bool TimesAllowTrust(const TFolderState& State, std::int64_t ReadAtNs, std::int64_t TickNs) {
  const std::int64_t Newest = std::max(State.ModifiedNs, State.ChangedNs);
  if (ReadAtNs - Newest <= TickNs) return false;
  return State.ModifiedNs % 1'000'000'000 != 0 || State.ChangedNs % 1'000'000'000 != 0;
}

// The kernel's record of one entry in a getdents64 buffer.
struct TRawEntry {
  std::uint64_t Inode;
  std::int64_t Next;
  unsigned short Length;
  unsigned char Type;
  char Name[1];
};

} // namespace

// In shards, so that readers on several threads seldom wait for one another.
class TFolderListings::TStore {
public:
  std::shared_ptr<const TFolderNameTable> Find(const TFolderState& Now) {
    TShard& S = ShardOf(Now.Id);
    std::lock_guard<std::mutex> Guard(S.Lock);
    const auto It = S.Tables.find(Now.Id);
    if (It == S.Tables.end() || !(It->second->State == Now)) return nullptr;
    return It->second;
  }

  // True when the table was kept: from then on other readers may share it.
  bool Keep(std::shared_ptr<const TFolderNameTable> Table) {
    if (!Table->Trusted) return false;
    const std::size_t Bytes = Table->Bytes();
    if (FBytes.load() + Bytes > CacheLimitBytes()) return false;
    TShard& S = ShardOf(Table->State.Id);
    std::lock_guard<std::mutex> Guard(S.Lock);
    auto [It, Added] = S.Tables.try_emplace(Table->State.Id);
    const std::size_t Dropped = Added ? 0 : It->second->Bytes();
    It->second = std::move(Table);
    S.Bytes = S.Bytes - Dropped + Bytes;
    FBytes.fetch_add(Bytes);
    FBytes.fetch_sub(Dropped);
    return true;
  }

  void Clear() {
    for (TShard& S : FShards) {
      std::lock_guard<std::mutex> Guard(S.Lock);
      S.Tables.clear();
      FBytes.fetch_sub(S.Bytes);
      S.Bytes = 0;
    }
  }

private:
  struct TShard {
    std::mutex Lock;
    std::unordered_map<TFileIdentity, std::shared_ptr<const TFolderNameTable>> Tables;
    std::size_t Bytes = 0;
  };
  static constexpr std::size_t kShards = 16;

  TShard& ShardOf(const TFileIdentity& Id) { return FShards[std::hash<TFileIdentity>()(Id) % kShards]; }

  std::array<TShard, kShards> FShards;
  std::atomic<std::size_t> FBytes{0}; // all shards' together
};

TFolderListings::TFolderListings(std::int64_t TickNs) : FTickNs(TickNs), FStore(std::make_unique<TStore>()) {}

TFolderListings::~TFolderListings() = default;

void TFolderListings::Clear() {
  FStore->Clear();
}

std::shared_ptr<const TFolderNameTable> TFolderListings::Find(const TFolderState& Now) const {
  return FStore->Find(Now);
}

bool TFolderListings::Keep(std::shared_ptr<const TFolderNameTable> Table) {
  return FStore->Keep(std::move(Table));
}

TFolderReader::TFolderReader(TFolderListings* Listings) : FListings(Listings) {}

TFolderReader::~TFolderReader() = default;

void TFolderReader::CloseFolder() {
  FFd.Reset();
}

bool TFolderReader::Open(const std::string& HostFolder, TFileIdentity& Id) {
  CloseFolder();
  FNames.reset();
  return !HostFolder.empty() && OpenAt(AT_FDCWD, HostFolder.c_str(), Id);
}

bool TFolderReader::OpenEntry(const TFolderReader& Parent, std::size_t Index, const std::string& HostFolder,
                              TFileIdentity& Id) {
  if (!Parent.FFd.IsOpen() || this == &Parent) return Open(HostFolder, Id);
  CloseFolder();
  FNames.reset();
  return OpenAt(Parent.FFd.Get(), Parent.FNames->Names.data() + Parent.FNames->Items[Index].Offset, Id);
}

bool TFolderReader::OpenAt(int DirFd, const char* Path, TFileIdentity& Id) {
  struct stat Info;
  FRead = false;
  FOpened = false;
  FFailure = TSysError();
  FFd.Reset(RetryOnEintr([&] { return openat(DirFd, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (FFd.IsOpen()) {
    if (fstat(FFd.Get(), &Info) != 0) {
      Fail(TSysCall::Fstat);
      CloseFolder();
      return false;
    }
    FOpenedState = StateFrom(Info);
    FOpened = true;
  } else {
    // Why it cannot be read, before the look at what it is changes errno.
    Fail(TSysCall::Openat);
    if (fstatat(DirFd, Path, &Info, 0) != 0 || !S_ISDIR(Info.st_mode))
      return false; // an unreadable folder still has an identity
  }
  Id = IdentityOf(Info);
  return true;
}

bool TFolderReader::StateOf(const TFolderReader* Parent, std::size_t Index, const std::string& HostFolder,
                            TFolderState& State) {
  struct stat Info;
  const bool Asked =
      Parent != nullptr && Parent->FFd.IsOpen() && Parent->FNames
          ? fstatat(Parent->FFd.Get(), Parent->FNames->Names.data() + Parent->FNames->Items[Index].Offset,
                    &Info, 0) == 0
          : !HostFolder.empty() && stat(HostFolder.c_str(), &Info) == 0;
  if (!Asked || !S_ISDIR(Info.st_mode)) return false;
  State = StateFrom(Info);
  return true;
}

void TFolderReader::Fail(TSysCall Call) const {
  if (!FFailure.Failed()) FFailure = CallFailed(Call, TErrorSide::Source);
}

bool TFolderReader::State(TFolderState& State) const {
  struct stat Info;
  if (!FFd.IsOpen()) return false;
  if (fstat(FFd.Get(), &Info) != 0) {
    Fail(TSysCall::Fstat);
    return false;
  }
  State = StateFrom(Info);
  return true;
}

bool TFolderReader::Read(const TFolderState* Now) {
  FNames.reset();
  if (!FFd.IsOpen()) return false;
  TFolderState Asked;
  if (Now == nullptr) {
    if (!State(Asked)) return false;
    Now = &Asked;
  }
  if (FListings != nullptr) {
    if (auto Kept = FListings->Find(*Now)) {
      FNames = std::move(Kept);
      return true;
    }
  }

  struct timespec Started;
  clock_gettime(CLOCK_REALTIME, &Started);
  if (!FOwn) FOwn = std::make_shared<TFolderNameTable>();
  TFolderNameTable& Table = *FOwn;
  Table.Names.clear();
  Table.Items.clear();
  Table.State = *Now;
  Table.Trusted = false;
  if (!FBuffer) FBuffer = std::make_unique<unsigned char[]>(kReadBufferBytes);
  if (FRead && lseek(FFd.Get(), 0, SEEK_SET) != 0) {
    Fail(TSysCall::Read);
    return false;
  }
  FRead = true;

  for (;;) {
    const ssize_t Got = RetryOnEintr([&] { return getdents64(FFd.Get(), FBuffer.get(), kReadBufferBytes); });
    if (Got < 0) {
      Fail(TSysCall::Readdir);
      return false;
    }
    if (Got == 0) break;
    for (ssize_t At = 0; At < Got;) {
      const unsigned char* Record = FBuffer.get() + At;
      unsigned short Length;
      std::memcpy(&Length, Record + offsetof(TRawEntry, Length), sizeof Length);
      At += Length;
      const char* Name = reinterpret_cast<const char*>(Record + offsetof(TRawEntry, Name));
      const std::string_view View(Name);
      if (View == "." || View == "..") continue;
      if (View.find('\\') != kNpos) continue; // no Windows form for it
      TFolderNameTable::TItem& Item = Table.Items.emplace_back();
      Item.Offset = static_cast<std::uint32_t>(Table.Names.size());
      Item.Length = static_cast<std::uint16_t>(View.size());
      Item.Type = Record[offsetof(TRawEntry, Type)];
      Table.Names.append(View).push_back('\0');
    }
  }
  std::sort(Table.Items.begin(), Table.Items.end(),
            [&Table](const TFolderNameTable::TItem& A, const TFolderNameTable::TItem& B) {
              return ListingNameBefore(Table.NameAt(A), Table.NameAt(B));
            });
  Table.Trusted =
      TimesAllowTrust(Table.State, Nanoseconds(Started),
                      FListings != nullptr ? FListings->TickNs() : TFolderListings::kDefaultTickNs) &&
      FileSystemKeepsFolderStates(Table.State.Id);
  FNames = FOwn;
  // What is kept is a copy of its exact size, and this reader's table is refilled at its next read:
  // a kept table may be read by other readers at any time.
  if (FListings != nullptr && Table.Trusted) {
    auto Kept = std::make_shared<TFolderNameTable>(Table);
    if (FListings->Keep(Kept)) FNames = std::move(Kept);
  }
  return true;
}

bool TFolderReader::FileSystemKeepsFolderStates(const TFileIdentity& Id) {
  // Asked once per device: a walk reads thousands of folders of one file system.
  if (!FFileSystemKnown || FFileSystemDevice != Id.Device) {
    FFileSystemKeeps = KeepsFolderStates(FFd.Get());
    FFileSystemDevice = Id.Device;
    FFileSystemKnown = true;
  }
  return FFileSystemKeeps;
}

void TFolderReader::ForgetFileSystems() {
  FFileSystemKnown = false;
}

bool TFolderReader::Holds(const TFolderState& Now) const {
  return FNames && FNames->Trusted && FNames->State == Now;
}

std::size_t TFolderReader::Count() const {
  return FNames ? FNames->Items.size() : 0;
}

std::string_view TFolderReader::Name(std::size_t Index) const {
  return FNames->NameAt(FNames->Items[Index]);
}

bool TFolderReader::Get(std::size_t Index, std::uint32_t Attr, TSearchRec& Rec) const {
  if (!FFd.IsOpen()) return false;
  const TFolderNameTable::TItem& Item = FNames->Items[Index];
  const std::string_view View = FNames->NameAt(Item);
  return RecordOf(FFd.Get(), View.data(), View, Item.Type, Attr, Rec);
}

bool TFolderReader::IsFolder(std::size_t Index) const {
  const TFolderNameTable::TItem& Item = FNames->Items[Index];
  if (Item.Type == DT_DIR) return true;
  if ((Item.Type != DT_LNK && Item.Type != DT_UNKNOWN) || !FFd.IsOpen()) return false;
  struct statx Info;
  const char* Name = FNames->Names.data() + Item.Offset;
  return statx(FFd.Get(), Name, AT_NO_AUTOMOUNT, STATX_TYPE, &Info) == 0 && S_ISDIR(Info.stx_mode);
}

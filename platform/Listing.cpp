// Listing a folder by wildcard mask: the mask rule, Windows attribute bits, sizes and file times.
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
#include "platform/Time.h"

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

// Windows file systems compare names upper-cased, so "_" sorts after letters, as they return them.
unsigned char UpperAscii(unsigned char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<unsigned char>(C - 32) : C;
}

bool IsContinuationByte(unsigned char C) {
  return (C & 0xC0) == 0x80;
}

// Index after the character that starts at I: a UTF-8 sequence counts as one character, so "?"
// matches "é" and a star never gives back half of one.
std::size_t NextChar(std::string_view S, std::size_t I) {
  ++I;
  while (I < S.size() && IsContinuationByte(static_cast<unsigned char>(S[I])))
    ++I;
  return I;
}

// "*" and "?" matching without recursion. Only the last star is ever retried: taking each piece
// between stars at its earliest place never loses a match, so the work stays within
// name length x mask length and two saved positions.
bool WildcardMatch(std::string_view Name, std::string_view Mask) {
  std::size_t N = 0;
  std::size_t M = 0;
  std::size_t StarMask = kNpos; // mask index just after the last star seen
  std::size_t StarName = 0;     // name index that star currently stops at
  while (N < Name.size()) {
    if (M < Mask.size()) {
      const unsigned char C = static_cast<unsigned char>(Mask[M]);
      if (C == '*') {
        StarMask = ++M;
        StarName = N;
        continue;
      }
      if (C == '?') {
        N = NextChar(Name, N);
        ++M;
        continue;
      }
      if (UpperAscii(C) == UpperAscii(static_cast<unsigned char>(Name[N]))) {
        ++N;
        ++M;
        continue;
      }
    }
    if (StarMask == kNpos) return false;
    StarName = NextChar(Name, StarName);
    N = StarName;
    M = StarMask;
  }
  while (M < Mask.size() && Mask[M] == '*')
    ++M;
  return M == Mask.size();
}

// Case of a-z ignored, ties by bytes: equal names in different case keep a fixed order.
bool NameBefore(std::string_view A, std::string_view B) {
  const std::size_t Common = std::min(A.size(), B.size());
  for (std::size_t I = 0; I < Common; ++I) {
    const unsigned char X = UpperAscii(static_cast<unsigned char>(A[I]));
    const unsigned char Y = UpperAscii(static_cast<unsigned char>(B[I]));
    if (X != Y) return X < Y;
  }
  if (A.size() != B.size()) return A.size() < B.size();
  return A < B;
}

struct TDirCloser {
  void operator()(DIR* Dir) const { closedir(Dir); }
};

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
  constexpr unsigned kWanted =
      STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
  if (statx(DirFd, Name, AT_NO_AUTOMOUNT, kWanted, &Info) != 0)
    return false; // a broken link, or gone since the directory was read

  std::uint32_t Bits = 0;
  std::int64_t Size = 0;
  if (S_ISDIR(Info.stx_mode)) {
    Bits = faDirectory;
  } else if (S_ISREG(Info.stx_mode)) {
    Bits = faArchive;
    if ((Info.stx_mode & S_IWUSR) == 0) Bits |= faReadOnly;
    if (Dotted) Bits |= faHidden;
    Size = static_cast<std::int64_t>(Info.stx_size);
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
  return true;
}

} // namespace

TListingMask::TListingMask(std::string Mask) : FMask(std::move(Mask)) {
  const std::string_view M(FMask);
  FAll = M == "*" || M == "*.*";
  // A name without a dot is matched as if it ended in one: "mp3.*" and "*." both take "mp3".
  if (M.size() >= 2 && M.substr(M.size() - 2) == ".*") {
    FDotlessLength = M.size() - 2;
    FHasDotless = true;
  } else if (!M.empty() && M.back() == '.') {
    FDotlessLength = M.size() - 1;
    FHasDotless = true;
  }
  // The star can stop before any byte that does not continue a UTF-8 sequence, so for such a text
  // the general match reduces to comparing the name's end.
  FSuffix = M.size() >= 2 && M[0] == '*' && M.find_first_of("*?", 1) == kNpos &&
            !IsContinuationByte(static_cast<unsigned char>(M[1]));
}

bool TListingMask::Matches(std::string_view Name) const {
  if (FAll) return true;
  if (FSuffix) {
    const std::string_view Text = std::string_view(FMask).substr(1);
    if (Name.size() >= Text.size()) {
      const std::size_t From = Name.size() - Text.size();
      std::size_t I = 0;
      while (I < Text.size() && UpperAscii(static_cast<unsigned char>(Name[From + I])) ==
                                    UpperAscii(static_cast<unsigned char>(Text[I])))
        ++I;
      if (I == Text.size()) return true;
    }
  } else if (WildcardMatch(Name, FMask)) {
    return true;
  }
  return FHasDotless && Name.find('.') == kNpos &&
         WildcardMatch(Name, std::string_view(FMask).substr(0, FDotlessLength));
}

bool MatchesListingMask(const std::string& Name, const std::string& Mask) {
  return TListingMask(Mask).Matches(Name);
}

bool ListFolder(const std::string& Pattern, std::uint32_t Attr, std::vector<TSearchRec>& Entries) {
  Entries.clear();
  const std::size_t Cut = Pattern.find_last_of("\\/");
  if (Cut == std::string::npos) return false;
  const std::string Host = ToHostPath(Pattern.substr(0, Cut + 1));
  if (Host.empty()) return false;
  const TListingMask Mask(Pattern.substr(Cut + 1));

  const int Fd = open(Host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return false;
  std::unique_ptr<DIR, TDirCloser> Dir(fdopendir(Fd));
  if (!Dir) {
    close(Fd);
    return false;
  }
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
            [](const TSearchRec& A, const TSearchRec& B) { return NameBefore(A.Name, B.Name); });
  return true;
}

bool GetFolderId(const std::string& WindowsFolder, TFolderId& Id) {
  const std::string Host = ToHostPath(WindowsFolder);
  if (Host.empty()) return false;
  struct stat Info;
  if (stat(Host.c_str(), &Info) != 0 || !S_ISDIR(Info.st_mode)) return false;
  Id.Device = static_cast<std::uint64_t>(Info.st_dev);
  Id.Inode = static_cast<std::uint64_t>(Info.st_ino);
  return true;
}

// ---- One read per folder, and the listings kept for reuse -----------------------------------------

// The names and entry types of one folder, sorted, with what tells whether they still hold.
struct TFolderNameTable {
  struct TItem {
    std::uint32_t Offset = 0; // into Names, where the name is followed by a zero byte
    std::uint32_t Length = 0;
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

// A folder's times move with every change of its entries, but only in steps of the file system's
// clock: a change in the same step as the read would leave them as they were. A read stands for the
// folder later (kept, or checked against its state again) only when the folder's times are older than
// the read by more than such a step.
constexpr std::int64_t kTimestampStepNs = 20'000'000;
// Past this the kept listings are all dropped: a walk of a huge tree then reads afresh.
constexpr std::size_t kCacheLimitBytes = 64u << 20;
constexpr std::size_t kReadBufferBytes = 32768;

std::int64_t Nanoseconds(const struct timespec& T) {
  return static_cast<std::int64_t>(T.tv_sec) * 1'000'000'000 + T.tv_nsec;
}

TFolderState StateFrom(const struct stat& Info) {
  return {{static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)},
          Nanoseconds(Info.st_mtim),
          Nanoseconds(Info.st_ctim)};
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

// Whether a read that began at ReadAtNs of a folder in State gives its names for as long as it keeps
// State: the folder must have last changed more than a timestamp step before, or a change right after
// the read could leave its times as they were. Times without nanoseconds are those of a file system
// that keeps seconds only.
bool Trustworthy(int Fd, const TFolderState& State, std::int64_t ReadAtNs) {
  const std::int64_t Newest = std::max(State.ModifiedNs, State.ChangedNs);
  if (ReadAtNs - Newest <= kTimestampStepNs) return false;
  if (State.ModifiedNs % 1'000'000'000 == 0 && State.ChangedNs % 1'000'000'000 == 0) return false;
  return KeepsFolderStates(Fd);
}

struct TFolderIdHash {
  std::size_t operator()(const TFolderId& Id) const {
    return std::hash<std::uint64_t>()(Id.Inode * 0x9E3779B97F4A7C15ull ^ Id.Device);
  }
};

// Listings of unchanged folders, shared by every reader of the process. Only trustworthy reads are
// kept, so a listing found for a folder's state now holds its names. In shards, so that readers on
// several threads seldom wait for one another.
class TListingCache {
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
    if (Bytes > kCacheLimitBytes) return false;
    TShard& S = ShardOf(Table->State.Id);
    {
      std::lock_guard<std::mutex> Guard(S.Lock);
      auto [It, Added] = S.Tables.try_emplace(Table->State.Id);
      const std::size_t Dropped = Added ? 0 : It->second->Bytes();
      It->second = std::move(Table);
      S.Bytes = S.Bytes - Dropped + Bytes;
      FBytes.fetch_add(Bytes);
      FBytes.fetch_sub(Dropped);
    }
    if (FBytes.load() > kCacheLimitBytes) Clear();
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
    std::unordered_map<TFolderId, std::shared_ptr<const TFolderNameTable>, TFolderIdHash> Tables;
    std::size_t Bytes = 0;
  };
  static constexpr std::size_t kShards = 16;

  TShard& ShardOf(const TFolderId& Id) { return FShards[TFolderIdHash()(Id) % kShards]; }

  std::array<TShard, kShards> FShards;
  std::atomic<std::size_t> FBytes{0}; // all shards' together
};

TListingCache& ListingCache() {
  static TListingCache Cache;
  return Cache;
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

void ForgetFolderListings() {
  ListingCache().Clear();
}

TFolderReader::TFolderReader() = default;

TFolderReader::~TFolderReader() {
  CloseFolder();
}

void TFolderReader::CloseFolder() {
  if (FFd >= 0) close(FFd);
  FFd = -1;
}

bool TFolderReader::Open(const std::string& HostFolder, TFolderId& Id) {
  CloseFolder();
  FNames.reset();
  return !HostFolder.empty() && OpenAt(AT_FDCWD, HostFolder.c_str(), Id);
}

bool TFolderReader::OpenEntry(const TFolderReader& Parent, std::size_t Index, const std::string& HostFolder,
                              TFolderId& Id) {
  if (Parent.FFd < 0 || this == &Parent) return Open(HostFolder, Id);
  CloseFolder();
  FNames.reset();
  return OpenAt(Parent.FFd, Parent.FNames->Names.data() + Parent.FNames->Items[Index].Offset, Id);
}

bool TFolderReader::OpenAt(int DirFd, const char* Path, TFolderId& Id) {
  struct stat Info;
  FRead = false;
  FFd = openat(DirFd, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFd >= 0) {
    if (fstat(FFd, &Info) != 0) {
      CloseFolder();
      return false;
    }
  } else if (fstatat(DirFd, Path, &Info, 0) != 0 || !S_ISDIR(Info.st_mode)) {
    return false; // an unreadable folder still has an identity
  }
  Id.Device = static_cast<std::uint64_t>(Info.st_dev);
  Id.Inode = static_cast<std::uint64_t>(Info.st_ino);
  return true;
}

bool TFolderReader::StateOf(const TFolderReader* Parent, std::size_t Index, const std::string& HostFolder,
                            TFolderState& State) {
  struct stat Info;
  const bool Asked =
      Parent != nullptr && Parent->FFd >= 0 && Parent->FNames
          ? fstatat(Parent->FFd, Parent->FNames->Names.data() + Parent->FNames->Items[Index].Offset, &Info,
                    0) == 0
          : !HostFolder.empty() && stat(HostFolder.c_str(), &Info) == 0;
  if (!Asked || !S_ISDIR(Info.st_mode)) return false;
  State = StateFrom(Info);
  return true;
}

bool TFolderReader::State(TFolderState& State) const {
  struct stat Info;
  if (FFd < 0 || fstat(FFd, &Info) != 0) return false;
  State = StateFrom(Info);
  return true;
}

bool TFolderReader::Read(const TFolderState* Now) {
  FNames.reset();
  if (FFd < 0) return false;
  TFolderState Asked;
  if (Now == nullptr) {
    if (!State(Asked)) return false;
    Now = &Asked;
  }
  if (auto Kept = ListingCache().Find(*Now)) {
    FNames = std::move(Kept);
    return true;
  }

  struct timespec Started;
  clock_gettime(CLOCK_REALTIME, &Started);
  // A table once kept for reuse may be read by other readers at any time, so it is never refilled;
  // a use count says nothing about their reads being over.
  if (!FOwn || FOwnKept) FOwn = std::make_shared<TFolderNameTable>();
  FOwnKept = false;
  TFolderNameTable& Table = *FOwn;
  Table.Names.clear();
  Table.Items.clear();
  Table.State = *Now;
  Table.Trusted = false;
  if (!FBuffer) FBuffer = std::make_unique<unsigned char[]>(kReadBufferBytes);
  if (FRead && lseek(FFd, 0, SEEK_SET) != 0) return false;
  FRead = true;

  for (;;) {
    const ssize_t Got = getdents64(FFd, FBuffer.get(), kReadBufferBytes);
    if (Got < 0) return false;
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
      Item.Length = static_cast<std::uint32_t>(View.size());
      Item.Type = Record[offsetof(TRawEntry, Type)];
      Table.Names.append(View).push_back('\0');
    }
  }
  std::sort(Table.Items.begin(), Table.Items.end(),
            [&Table](const TFolderNameTable::TItem& A, const TFolderNameTable::TItem& B) {
              return NameBefore(Table.NameAt(A), Table.NameAt(B));
            });
  Table.Trusted = Trustworthy(FFd, Table.State, Nanoseconds(Started));
  FNames = FOwn;
  FOwnKept = ListingCache().Keep(FNames);
  return true;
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
  if (FFd < 0) return false;
  const TFolderNameTable::TItem& Item = FNames->Items[Index];
  const std::string_view View = FNames->NameAt(Item);
  return RecordOf(FFd, View.data(), View, Item.Type, Attr, Rec);
}

bool TFolderReader::IsFolder(std::size_t Index) const {
  const TFolderNameTable::TItem& Item = FNames->Items[Index];
  if (Item.Type == DT_DIR) return true;
  if ((Item.Type != DT_LNK && Item.Type != DT_UNKNOWN) || FFd < 0) return false;
  struct statx Info;
  const char* Name = FNames->Names.data() + Item.Offset;
  return statx(FFd, Name, AT_NO_AUTOMOUNT, STATX_TYPE, &Info) == 0 && S_ISDIR(Info.stx_mode);
}

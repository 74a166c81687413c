// Listing a folder by wildcard mask: the mask rule, Windows attribute bits, sizes and file times.
#include "platform/Listing.h"

#include <algorithm>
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
#include <sys/stat.h>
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
  TFolderId Id;
  std::int64_t ModifiedNs = 0; // the folder's mtime and ctime when it was read
  std::int64_t ChangedNs = 0;
  std::int64_t ReadAtNs = 0; // the clock just before the read began

  std::size_t Bytes() const { return sizeof(*this) + Names.capacity() + Items.capacity() * sizeof(TItem); }
  std::string_view NameAt(const TItem& Item) const { return {Names.data() + Item.Offset, Item.Length}; }
};

namespace {

// A folder's times move with every change of its entries, but only in steps of the file system's
// clock: a change in the same step as the read would leave them as they were. A listing is kept only
// when the folder's times are older than its read by more than such a step.
constexpr std::int64_t kTimestampStepNs = 20'000'000;
// Past this the kept listings are all dropped: a walk of a huge tree then reads afresh.
constexpr std::size_t kCacheLimitBytes = 64u << 20;
constexpr std::size_t kReadBufferBytes = 32768;

std::int64_t Nanoseconds(const struct timespec& T) {
  return static_cast<std::int64_t>(T.tv_sec) * 1'000'000'000 + T.tv_nsec;
}

struct TFolderIdHash {
  std::size_t operator()(const TFolderId& Id) const {
    return std::hash<std::uint64_t>()(Id.Inode * 0x9E3779B97F4A7C15ull ^ Id.Device);
  }
};

// Listings of unchanged folders, shared by every reader of the process.
class TListingCache {
public:
  std::shared_ptr<const TFolderNameTable> Find(const TFolderId& Id, std::int64_t ModifiedNs,
                                               std::int64_t ChangedNs) {
    std::lock_guard<std::mutex> Guard(FLock);
    const auto It = FTables.find(Id);
    if (It == FTables.end()) return nullptr;
    const TFolderNameTable& Table = *It->second;
    if (Table.ModifiedNs != ModifiedNs || Table.ChangedNs != ChangedNs) return nullptr;
    return It->second;
  }

  // True when the table was kept: from then on other readers may share it.
  bool Keep(std::shared_ptr<const TFolderNameTable> Table) {
    const std::int64_t Newest = std::max(Table->ModifiedNs, Table->ChangedNs);
    if (Table->ReadAtNs - Newest <= kTimestampStepNs) return false;
    const std::size_t Bytes = Table->Bytes();
    if (Bytes > kCacheLimitBytes) return false;
    std::lock_guard<std::mutex> Guard(FLock);
    auto [It, Added] = FTables.try_emplace(Table->Id);
    if (!Added) FBytes -= It->second->Bytes();
    if (FBytes + Bytes > kCacheLimitBytes) {
      FTables.clear();
      FBytes = 0;
      It = FTables.try_emplace(Table->Id).first;
    }
    It->second = std::move(Table);
    FBytes += Bytes;
    return true;
  }

  void Clear() {
    std::lock_guard<std::mutex> Guard(FLock);
    FTables.clear();
    FBytes = 0;
  }

private:
  std::mutex FLock;
  std::unordered_map<TFolderId, std::shared_ptr<const TFolderNameTable>, TFolderIdHash> FTables;
  std::size_t FBytes = 0;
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
  FOpenStateValid = false;
  FFd = openat(DirFd, Path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (FFd >= 0) {
    if (fstat(FFd, &Info) != 0) {
      CloseFolder();
      return false;
    }
    FOpenStateValid = true;
    FOpenId = {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
    FOpenModifiedNs = Nanoseconds(Info.st_mtim);
    FOpenChangedNs = Nanoseconds(Info.st_ctim);
  } else if (fstatat(DirFd, Path, &Info, 0) != 0 || !S_ISDIR(Info.st_mode)) {
    return false; // an unreadable folder still has an identity
  }
  Id.Device = static_cast<std::uint64_t>(Info.st_dev);
  Id.Inode = static_cast<std::uint64_t>(Info.st_ino);
  return true;
}

bool TFolderReader::Read() {
  FNames.reset();
  if (FFd < 0) return false;
  // The state seen at the open serves once; a folder read again is asked afresh.
  TFolderId Id = FOpenId;
  std::int64_t ModifiedNs = FOpenModifiedNs;
  std::int64_t ChangedNs = FOpenChangedNs;
  if (!FOpenStateValid) {
    struct stat Info;
    if (fstat(FFd, &Info) != 0) return false;
    Id = {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
    ModifiedNs = Nanoseconds(Info.st_mtim);
    ChangedNs = Nanoseconds(Info.st_ctim);
  }
  FOpenStateValid = false;
  if (auto Kept = ListingCache().Find(Id, ModifiedNs, ChangedNs)) {
    FNames = std::move(Kept);
    return true;
  }

  struct timespec Now;
  clock_gettime(CLOCK_REALTIME, &Now);
  // A table once kept for reuse may be read by other readers at any time, so it is never refilled;
  // a use count says nothing about their reads being over.
  if (!FOwn || FOwnKept) FOwn = std::make_shared<TFolderNameTable>();
  FOwnKept = false;
  TFolderNameTable& Table = *FOwn;
  Table.Names.clear();
  Table.Items.clear();
  Table.Id = Id;
  Table.ModifiedNs = ModifiedNs;
  Table.ChangedNs = ChangedNs;
  Table.ReadAtNs = Nanoseconds(Now);
  if (!FBuffer) FBuffer = std::make_unique<unsigned char[]>(kReadBufferBytes);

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
  FNames = FOwn;
  FOwnKept = ListingCache().Keep(FNames);
  return true;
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

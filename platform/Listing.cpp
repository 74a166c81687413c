// Listing a folder by wildcard mask: the mask rule, Windows attribute bits, sizes and file times.
#include "platform/Listing.h"

#include <algorithm>
#include <memory>
#include <string_view>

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

// A mask prepared once per listing, so that each entry costs one or two plain matches.
class TMaskPlan {
public:
  explicit TMaskPlan(std::string_view Mask) : FMask(Mask) {
    FAll = Mask == "*" || Mask == "*.*";
    // A name without a dot is matched as if it ended in one: "mp3.*" and "*." both take "mp3".
    if (Mask.size() >= 2 && Mask.substr(Mask.size() - 2) == ".*") {
      FDotless = Mask.substr(0, Mask.size() - 2);
      FHasDotless = true;
    } else if (!Mask.empty() && Mask.back() == '.') {
      FDotless = Mask.substr(0, Mask.size() - 1);
      FHasDotless = true;
    }
  }

  bool Matches(std::string_view Name) const {
    if (FAll) return true;
    if (WildcardMatch(Name, FMask)) return true;
    return FHasDotless && Name.find('.') == kNpos && WildcardMatch(Name, FDotless);
  }

private:
  std::string_view FMask;
  std::string_view FDotless;
  bool FAll = false;
  bool FHasDotless = false;
};

// Case of a-z ignored, ties by bytes: equal names in different case keep a fixed order.
bool NameBefore(const std::string& A, const std::string& B) {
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

} // namespace

bool MatchesListingMask(const std::string& Name, const std::string& Mask) {
  return TMaskPlan(Mask).Matches(Name);
}

bool ListFolder(const std::string& Pattern, std::uint32_t Attr, std::vector<TSearchRec>& Entries) {
  Entries.clear();
  const std::size_t Cut = Pattern.find_last_of("\\/");
  if (Cut == std::string::npos) return false;
  const std::string Host = ToHostPath(Pattern.substr(0, Cut + 1));
  if (Host.empty()) return false;
  const TMaskPlan Plan(std::string_view(Pattern).substr(Cut + 1));

  const int Fd = open(Host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (Fd < 0) return false;
  std::unique_ptr<DIR, TDirCloser> Dir(fdopendir(Fd));
  if (!Dir) {
    close(Fd);
    return false;
  }
  const int DirFd = dirfd(Dir.get());
  const bool WantHidden = (Attr & faHidden) != 0;
  const bool WantFolders = (Attr & faDirectory) != 0;

  // Name tests first: they need no metadata, so only matching entries are ever stat'ed.
  while (const dirent* Entry = readdir(Dir.get())) {
    const std::string_view Name(Entry->d_name);
    if (Name == "." || Name == "..") continue;
    if (Name.find('\\') != kNpos) // no Windows form for it
      continue;
    if (!Plan.Matches(Name)) continue;
    const bool Dotted = Name.front() == '.';
    switch (Entry->d_type) {
    case DT_FIFO:
    case DT_CHR:
    case DT_BLK:
    case DT_SOCK:
      continue;
    case DT_DIR:
      if (!WantFolders) continue;
      break;
    case DT_REG:
      if (Dotted && !WantHidden) continue;
      break;
    default: // links and file systems that give no type: statx tells
      break;
    }

    struct statx Info;
    constexpr unsigned kWanted =
        STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;
    if (statx(DirFd, Entry->d_name, AT_NO_AUTOMOUNT, kWanted, &Info) != 0)
      continue; // a broken link, or gone since readdir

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
      continue; // a link to a device, pipe or socket
    }
    if ((Bits & kSelectiveBits & ~Attr) != 0) continue;

    TSearchRec& Rec = Entries.emplace_back();
    Rec.Name.assign(Name);
    Rec.Size = Size;
    Rec.Attr = Bits;
    Rec.CreationTime = FileTimeOf((Info.stx_mask & STATX_BTIME) ? Info.stx_btime : Info.stx_ctime);
    Rec.LastAccessTime = FileTimeOf(Info.stx_atime);
    Rec.LastWriteTime = FileTimeOf(Info.stx_mtime);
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

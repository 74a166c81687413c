// Reading /proc/self/mountinfo.
#include "platform/MountTable.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <charconv>
#include <string_view>

#include "platform/PosixInternal.h"
#include "platform/UniqueFd.h"

// Turns the kernel's mount text into entries: ParseMountInfo splits each line at blanks and only
// then has UnescapeMountField decode the single fields, since decoding first would let a blank
// inside a path split it.
std::string UnescapeMountField(const std::string& Field) {
  std::string Out;
  Out.reserve(Field.size());
  const auto Octal = [](char C) { return C >= '0' && C <= '7'; };
  for (std::size_t I = 0; I < Field.size(); ++I) {
    // A first digit of 0 to 3 keeps the value within a byte: "\040" gives 0*64 + 4*8 + 0 = 32, a
    // blank.
    if (Field[I] == '\\' && I + 3 < Field.size() && Field[I + 1] >= '0' && Field[I + 1] <= '3' &&
        Octal(Field[I + 2]) && Octal(Field[I + 3])) {
      Out += static_cast<char>((Field[I + 1] - '0') * 64 + (Field[I + 2] - '0') * 8 + (Field[I + 3] - '0'));
      I += 3;
    } else {
      Out += Field[I];
    }
  }
  return Out;
}

namespace {

// The fields of one line, split at blanks (no field holds one: the kernel escapes them).
void MountFields(std::string_view Line, std::vector<std::string_view>& F) {
  F.clear();
  std::size_t I = 0;
  while (I < Line.size()) {
    while (I < Line.size() && (Line[I] == ' ' || Line[I] == '\t'))
      ++I;
    const std::size_t From = I;
    while (I < Line.size() && Line[I] != ' ' && Line[I] != '\t')
      ++I;
    if (I > From) F.push_back(Line.substr(From, I - From));
  }
}

// "major:minor", both decimal; false for anything else.
bool ParseDevice(std::string_view Text, unsigned& Major, unsigned& Minor) {
  const std::size_t Colon = Text.find(':');
  if (Colon == std::string_view::npos) return false;
  const auto Number = [](std::string_view Digits, unsigned& Value) {
    const auto [End, Error] = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Value);
    return Error == std::errc() && End == Digits.data() + Digits.size() && !Digits.empty();
  };
  return Number(Text.substr(0, Colon), Major) && Number(Text.substr(Colon + 1), Minor);
}

} // namespace

std::vector<TMountEntry> ParseMountInfo(const std::string& Text) {
  // Read at several steps of each run: split in place rather than through streams.
  std::vector<TMountEntry> Mounts;
  std::vector<std::string_view> F;
  const std::string_view All(Text);
  std::size_t At = 0;
  while (At < All.size()) {
    std::size_t End = All.find('\n', At);
    if (End == std::string_view::npos) End = All.size();
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    MountFields(All.substr(At, End - At), F);
    At = End + 1;
    std::size_t Dash = 6;
    while (Dash < F.size() && F[Dash] != "-")
      ++Dash;
    if (F.size() < 5 || Dash + 2 >= F.size()) continue;
    unsigned Major = 0, Minor = 0;
    if (!ParseDevice(F[2], Major, Minor)) continue;
    TMountEntry Entry;
    Entry.Device = static_cast<std::uint64_t>(makedev(Major, Minor));
    Entry.Root = UnescapeMountField(std::string(F[3]));
    Entry.Point = UnescapeMountField(std::string(F[4]));
    Entry.Type = UnescapeMountField(std::string(F[Dash + 1]));
    Entry.Source = UnescapeMountField(std::string(F[Dash + 2]));
    Mounts.push_back(std::move(Entry));
  }
  return Mounts;
}

namespace {

TUniqueFd OpenMountInfo() {
  return TUniqueFd(RetryOnEintr([] { return ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC); }));
}

// The table's text from the start of the open file Fd.
std::vector<TMountEntry> ReadMountInfo(int Fd) {
  std::string Text;
  // The kernel writes the table a page or so per read.
  char Buffer[16384];
  ssize_t Got;
  while ((Got = RetryOnEintr([&] { return ::read(Fd, Buffer, sizeof Buffer); })) > 0)
    Text.append(Buffer, static_cast<std::size_t>(Got));
  return ParseMountInfo(Text);
}

} // namespace

std::vector<TMountEntry> CurrentMounts() {
  const TUniqueFd Fd = OpenMountInfo();
  return Fd.IsOpen() ? ReadMountInfo(Fd.Get()) : std::vector<TMountEntry>();
}

const std::vector<TMountEntry>& TMountWatch::Current() {
  if (FFile.IsOpen()) {
    // The file was opened knowing the table of then: a mount or an unmount since marks it, and a
    // poll both tells and clears the mark. A failed poll or seek, or a handle no longer valid, opens
    // the table again.
    pollfd Poll{FFile.Get(), POLLPRI, 0};
    const int Ready = RetryOnEintr([&] { return ::poll(&Poll, 1, 0); });
    if (Ready == 0) return FMounts;
    const bool Changed = Ready > 0 && (Poll.revents & POLLNVAL) == 0;
    if (Changed && ::lseek(FFile.Get(), 0, SEEK_SET) == 0) {
      FMounts = ReadMountInfo(FFile.Get());
      return FMounts;
    }
  }
  FFile = OpenMountInfo();
  FMounts = FFile.IsOpen() ? ReadMountInfo(FFile.Get()) : std::vector<TMountEntry>();
  return FMounts;
}

void TMountWatch::Close() {
  FFile.Reset();
  FMounts.clear();
}

const std::vector<TMountEntry>& MountsNow(TMountWatch* Watch, TMountWatch& Fresh) {
  return (Watch ? *Watch : Fresh).Current();
}

bool IsFuseType(const std::string& Type) {
  return Type == "fuse" || Type == "fuseblk" || Type.rfind("fuse.", 0) == 0;
}

namespace {

bool UnderMountPoint(const std::string& Path, const std::string& Point) {
  if (Point == "/") return true;
  return Path.compare(0, Point.size(), Point) == 0 &&
         (Path.size() == Point.size() || Path[Point.size()] == '/');
}

} // namespace

const TMountEntry* MountHolding(const std::vector<TMountEntry>& Mounts, std::uint64_t Device,
                                const std::string& HostPath) {
  const TMountEntry* ByDevice = nullptr;
  const TMountEntry* ByPrefix = nullptr;
  for (const TMountEntry& Mount : Mounts) {
    if (!UnderMountPoint(HostPath, Mount.Point)) continue;
    // ">=": a later mount on the same point hides the earlier one.
    if (Mount.Device == Device && (!ByDevice || Mount.Point.size() >= ByDevice->Point.size()))
      ByDevice = &Mount;
    if (!ByPrefix || Mount.Point.size() >= ByPrefix->Point.size()) ByPrefix = &Mount;
  }
  return ByDevice ? ByDevice : ByPrefix;
}

std::string FileSystemTypeIn(const std::vector<TMountEntry>& Mounts, std::uint64_t Device,
                             const std::string& HostPath) {
  const TMountEntry* Mount = MountHolding(Mounts, Device, HostPath);
  return Mount ? Mount->Type : std::string();
}

std::string FileSystemTypeNow(std::uint64_t Device, const std::string& HostPath, TMountWatch* Watch) {
  TMountWatch Fresh;
  return FileSystemTypeIn(MountsNow(Watch, Fresh), Device, HostPath);
}

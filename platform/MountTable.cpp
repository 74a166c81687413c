// Reading /proc/self/mountinfo.
#include "platform/MountTable.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

std::string UnescapeMountField(const std::string& Field) {
  std::string Out;
  Out.reserve(Field.size());
  const auto Octal = [](char C) { return C >= '0' && C <= '7'; };
  for (std::size_t I = 0; I < Field.size(); ++I) {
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

std::vector<TMountEntry> ParseMountInfo(const std::string& Text) {
  std::vector<TMountEntry> Mounts;
  std::istringstream Lines(Text);
  std::string Line;
  while (std::getline(Lines, Line)) {
    // id parent major:minor root mount-point options [optional fields...] - type source super-options
    std::istringstream Fields(Line);
    std::vector<std::string> F{std::istream_iterator<std::string>(Fields), {}};
    std::size_t Dash = 6;
    while (Dash < F.size() && F[Dash] != "-")
      ++Dash;
    if (F.size() < 5 || Dash + 2 >= F.size()) continue;
    unsigned Major = 0, Minor = 0;
    if (std::sscanf(F[2].c_str(), "%u:%u", &Major, &Minor) != 2) continue;
    TMountEntry Entry;
    Entry.Device = static_cast<std::uint64_t>(makedev(Major, Minor));
    Entry.Root = UnescapeMountField(F[3]);
    Entry.Point = UnescapeMountField(F[4]);
    Entry.Type = UnescapeMountField(F[Dash + 1]);
    Entry.Source = UnescapeMountField(F[Dash + 2]);
    Mounts.push_back(std::move(Entry));
  }
  return Mounts;
}

std::vector<TMountEntry> CurrentMounts() {
  std::ifstream In("/proc/self/mountinfo");
  return ParseMountInfo(std::string{std::istreambuf_iterator<char>(In), {}});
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

std::string FileSystemTypeNow(std::uint64_t Device, const std::string& HostPath) {
  return FileSystemTypeIn(CurrentMounts(), Device, HostPath);
}

// Pseudo file systems and the places of removable media, for the drive test.
#include "platform/MountPlaces.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/MountTable.h"

namespace {

// Absolute, "." and ".." applied as text, no trailing "/" (but "/" itself).
std::string Normal(const std::string& Path) {
  std::string Text = std::filesystem::path(Path).lexically_normal().string();
  while (Text.size() > 1 && Text.back() == '/')
    Text.pop_back();
  return Text;
}

std::string RealPath(const std::string& Path) {
  const std::unique_ptr<char, decltype(&std::free)> Real(realpath(Path.c_str(), nullptr), &std::free);
  return Real ? std::string(Real.get()) : std::string();
}

// The names of Path below Base, or false when Path is not at or below Base.
bool Below(std::string_view Path, const std::string& Base, std::string_view& Rest) {
  if (Base == "/") {
    Rest = Path;
    return true;
  }
  if (Path.substr(0, Base.size()) != Base || (Path.size() > Base.size() && Path[Base.size()] != '/'))
    return false;
  Rest = Path.substr(Base.size());
  return true;
}

// The mount place that holds Folder (an absolute normal path), relative to Root: "media", "mnt" or
// "run/media/<user>"; "" when none does. /media/<user> counts as /media: a user's folder there is a
// plain folder on the file system of /media, and a stick may be mounted directly under /media too.
std::string PlaceOf(const std::string& Folder, const std::string& Root) {
  std::string_view Rest;
  if (Folder.empty() || !Below(Folder, Root, Rest)) return std::string();
  std::array<std::string_view, 4> Names;
  std::size_t Count = 0;
  while (!Rest.empty() && Count < Names.size()) {
    Rest.remove_prefix(1); // the "/"
    const std::size_t Slash = Rest.find('/');
    Names[Count++] = Rest.substr(0, Slash);
    Rest = Slash == std::string_view::npos ? std::string_view() : Rest.substr(Slash);
  }
  if (Count >= 1 && (Names[0] == "media" || Names[0] == "mnt")) return std::string(Names[0]);
  if (Count >= 3 && Names[0] == "run" && Names[1] == "media") return "run/media/" + std::string(Names[2]);
  return std::string();
}

// True when Folder lies at or below a mount place, on that place's own file system.
bool OnItsPlace(const std::string& Folder, const std::string& Root, dev_t Device) {
  const std::string Place = PlaceOf(Folder, Root);
  if (Place.empty()) return false;
  struct stat Info;
  const std::string PlacePath = (Root == "/" ? std::string() : Root) + "/" + Place;
  return stat(PlacePath.c_str(), &Info) != 0 || Info.st_dev == Device;
}

} // namespace

bool IsPseudoFileSystem(const std::string& Type) {
  static constexpr std::string_view Pseudo[] = {
      "proc",   "sysfs", "devtmpfs", "devpts",  "cgroup", "cgroup2",   "debugfs", "tracefs",     "securityfs",
      "pstore", "bpf",   "configfs", "fusectl", "mqueue", "hugetlbfs", "autofs",  "binfmt_misc", "efivarfs"};
  for (const std::string_view P : Pseudo)
    if (Type == P) return true;
  return false;
}

bool IsDesktopMediaFolder(const std::string& MountPoint) {
  std::string_view Rest = MountPoint;
  for (const std::string_view Place : {std::string_view("/media/"), std::string_view("/run/media/")}) {
    if (Rest.substr(0, Place.size()) != Place) continue;
    Rest.remove_prefix(Place.size());
    const std::size_t Slash = Rest.find('/');
    // A user's name, then one name below it.
    return Slash != 0 && Slash != std::string_view::npos && Slash + 1 < Rest.size() &&
           Rest.find('/', Slash + 1) == std::string_view::npos;
  }
  return false;
}

bool IsMountPlace(const std::string& MountPoint) {
  const std::string Folder = Normal(MountPoint);
  const std::string Place = PlaceOf(Folder, "/");
  return !Place.empty() && Folder == "/" + Place;
}

TTargetPlace TargetPlaceOf(const std::string& HostFolder, const std::string& Root, TMountWatch* Mounts) {
  struct stat Info;
  const std::string Real = RealPath(HostFolder);
  if (Real.empty() || stat(Real.c_str(), &Info) != 0) return TTargetPlace::NothingMounted;
  if (IsPseudoFileSystem(FileSystemTypeNow(static_cast<std::uint64_t>(Info.st_dev), Real, Mounts)))
    return TTargetPlace::PseudoFileSystem;
  // A link to a mount folder counts as that folder, so both forms are asked.
  const std::string Base = Normal(Root);
  if (OnItsPlace(Normal(HostFolder), Base, Info.st_dev) || OnItsPlace(Real, Base, Info.st_dev))
    return TTargetPlace::NothingMounted;
  return TTargetPlace::Drive;
}

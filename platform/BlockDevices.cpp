// Block devices: udev's links, a libblkid probe, and sysfs for the removable test.
#include "platform/BlockDevices.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "platform/PosixInternal.h"

namespace {

std::mutex& PlacesLock() {
  static std::mutex M;
  return M;
}

TDevicePlaces& Places() {
  static TDevicePlaces P;
  return P;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// The name in Folder whose link leads to the block device Device, unescaped; "" when none does.
std::string LinkNameFor(const std::string& Folder, std::uint64_t Device) {
  const TUniqueDir Dir(::opendir(Folder.c_str()));
  if (!Dir) return std::string();
  while (const dirent* Entry = ::readdir(Dir.get())) {
    const std::string Name = Entry->d_name;
    if (Name == "." || Name == "..") continue;
    struct stat Info;
    if (::stat((Folder + "/" + Name).c_str(), &Info) == 0 && S_ISBLK(Info.st_mode) &&
        static_cast<std::uint64_t>(Info.st_rdev) == Device)
      return UnescapeUdevName(Name);
  }
  return std::string();
}

struct TProbeFree {
  void operator()(blkid_probe Probe) const { blkid_free_probe(Probe); }
};
using TUniqueProbe = std::unique_ptr<std::remove_pointer_t<blkid_probe>, TProbeFree>;

std::string ProbeValue(blkid_probe Probe, const char* Name) {
  const char* Value = nullptr;
  std::size_t Length = 0;
  if (blkid_probe_lookup_value(Probe, Name, &Value, &Length) != 0 || Value == nullptr) return std::string();
  // The length counts the closing zero.
  return std::string(Value, Length > 0 && Value[Length - 1] == '\0' ? Length - 1 : Length);
}

TFileSystemIds Probe(const std::string& Node) {
  TFileSystemIds Ids;
  const TUniqueProbe Probe(blkid_new_probe_from_filename(Node.c_str()));
  if (!Probe) return Ids;
  blkid_probe_enable_superblocks(Probe.get(), 1);
  blkid_probe_set_superblocks_flags(Probe.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE);
  const int Probed = blkid_do_safeprobe(Probe.get());
  // 1: read, and no file system found; -2: read, and more than one found; -1: not read.
  Ids.Known = Probed != -1;
  if (Probed != 0) return Ids;
  Ids.Label = ProbeValue(Probe.get(), "LABEL");
  Ids.Uuid = ProbeValue(Probe.get(), "UUID");
  Ids.Type = ProbeValue(Probe.get(), "TYPE");
  return Ids;
}

// The sysfs folder of the device's disk (a partition's parent), canonical; "" when sysfs has none.
std::filesystem::path DiskFolderOf(std::uint64_t Device, std::string& DevicePath) {
  const std::string Sys = DevicePlaces().Sys;
  const std::string Link =
      Sys + "/dev/block/" + std::to_string(major(Device)) + ":" + std::to_string(minor(Device));
  std::error_code Error;
  const std::filesystem::path Folder = std::filesystem::canonical(Link, Error);
  if (Error) return {};
  // Only the path below sysfs says where the device hangs: the test's own folders may say "usb" too.
  const std::string Base = std::filesystem::canonical(Sys, Error).string();
  DevicePath = Folder.string().substr(Folder.string().rfind(Base, 0) == 0 ? Base.size() : 0);
  return std::filesystem::exists(Folder / "partition", Error) ? Folder.parent_path() : Folder;
}

} // namespace

void SetDevicePlaces(const TDevicePlaces& NewPlaces) {
  std::lock_guard Guard(PlacesLock());
  Places() = NewPlaces;
}

TDevicePlaces DevicePlaces() {
  std::lock_guard Guard(PlacesLock());
  return Places();
}

std::string UnescapeUdevName(const std::string& Name) {
  std::string Out;
  Out.reserve(Name.size());
  for (std::size_t I = 0; I < Name.size(); ++I) {
    if (Name[I] == '\\' && I + 3 < Name.size() && Name[I + 1] == 'x' && HexDigit(Name[I + 2]) >= 0 &&
        HexDigit(Name[I + 3]) >= 0) {
      Out += static_cast<char>(HexDigit(Name[I + 2]) * 16 + HexDigit(Name[I + 3]));
      I += 3;
    } else {
      Out += Name[I];
    }
  }
  return Out;
}

TFileSystemIds FileSystemIdsOf(const std::string& Node, std::uint64_t Device) {
  const std::string Links = DevicePlaces().DiskLinks;
  TFileSystemIds Ids;
  Ids.Label = LinkNameFor(Links + "/by-label", Device);
  Ids.Uuid = LinkNameFor(Links + "/by-uuid", Device);
  Ids.Known = !Ids.Label.empty() || !Ids.Uuid.empty();
  if (Ids.Known) {
    // udev's links name no type: the device tells it where this user may read it.
    Ids.Type = Probe(Node).Type;
    return Ids;
  }
  // No udev here (a container, CI), or it keeps nothing of this device: ask the device itself.
  return Probe(Node);
}

bool RemovableBlockDevice(std::uint64_t Device) {
  std::string Path;
  const std::filesystem::path Disk = DiskFolderOf(Device, Path);
  if (Disk.empty()) return false;
  std::ifstream Flag(Disk / "removable");
  char Value = '0';
  if (Flag >> Value && Value == '1') return true;
  return Path.find("/usb") != std::string::npos || Disk.filename().string().rfind("mmcblk", 0) == 0;
}

bool LoopBlockDevice(std::uint64_t Device) {
  std::string Path;
  const std::filesystem::path Disk = DiskFolderOf(Device, Path);
  if (!Disk.empty()) return Disk.filename().string().rfind("loop", 0) == 0;
  // Without sysfs, the major number the kernel gives loop devices.
  return major(Device) == 7;
}

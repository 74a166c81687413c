// The block device behind a mount, and the other drivers' mounts of it, on a mount table.
#include "platform/MountDevice.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <map>

#include "tests/support/TempFolder.h"

namespace {

TEST(MountDeviceTest, AFuseMountIsKnownByTheDeviceItsSourceNames) {
  const std::string Table = "22 1 254:1 / / rw - ext4 /dev/vda1 rw\n"
                            "30 22 254:1 /srv /media/bound rw - ext4 /dev/vda1 rw\n"
                            // Two fusefat daemons of one stick, each with a connection of its own.
                            "40 22 0:44 / /media/ann/STICK rw - fuse.fusefat /dev/loop0 rw\n"
                            "41 22 0:46 / /mnt/again rw - fuse.fusefat /dev/loop0 rw\n"
                            // One fusefat daemon seen twice: a bind of its Music folder.
                            "42 22 0:47 / /media/ann/B rw - fuse.fusefat /dev/loop1 rw\n"
                            "43 22 0:47 /Music /srv/music rw - fuse.fusefat /dev/loop1 rw\n"
                            // exfat-fuse mounted twice shares one file system.
                            "44 22 7:2 / /media/ann/X rw - fuseblk /dev/loop2 rw\n"
                            "45 22 7:2 / /mnt/x rw - fuseblk /dev/loop2 rw\n"
                            "46 22 0:50 / /mnt/unnamed rw - fuse.fusefat fusefat rw\n"
                            // The kernel's driver and a FUSE daemon on one device.
                            "47 22 7:3 / /mnt/kernel rw - vfat /dev/loop3 rw\n"
                            "48 22 0:51 / /mnt/fuse rw - fuse.fusefat /dev/loop3 rw\n"
                            "49 22 0:60 / /mnt/ram rw - tmpfs tmpfs rw\n"
                            "50 22 0:61 / /mnt/far rw - fuse.sshfs ann@far:/ rw\n";
  const std::map<std::string, std::uint64_t> Nodes{{"/dev/vda1", makedev(254, 1)},
                                                   {"/dev/loop0", makedev(7, 0)},
                                                   {"/dev/loop1", makedev(7, 1)},
                                                   {"/dev/loop2", makedev(7, 2)},
                                                   {"/dev/loop3", makedev(7, 3)}};
  const TBlockDeviceAt At = [&](const std::string& Path) -> std::optional<std::uint64_t> {
    const auto Found = Nodes.find(Path);
    if (Found == Nodes.end()) return std::nullopt;
    return Found->second;
  };
  // Columns: the file system's number and a path on it; the device its lock is named after, whether
  // that is the stick's own, the other drivers' mounts of it.
  struct Row {
    dev_t FileSystem;
    const char* Path;
    dev_t Device;
    bool Known;
    std::vector<std::string> Rivals;
  };
  const Row Rows[] = {
      {makedev(254, 1), "/home/ann", makedev(254, 1), true, {}},
      {makedev(254, 1), "/media/bound/a", makedev(254, 1), true, {}},
      {makedev(0, 44), "/media/ann/STICK/a", makedev(7, 0), true, {"/mnt/again"}},
      {makedev(0, 46), "/mnt/again", makedev(7, 0), true, {"/media/ann/STICK"}},
      {makedev(0, 47), "/srv/music/a", makedev(7, 1), true, {}},
      {makedev(7, 2), "/mnt/x/a", makedev(7, 2), true, {}},
      {makedev(0, 50), "/mnt/unnamed/a", makedev(0, 50), false, {}},
      {makedev(7, 3), "/mnt/kernel", makedev(7, 3), true, {"/mnt/fuse"}},
      {makedev(0, 51), "/mnt/fuse/a", makedev(7, 3), true, {"/mnt/kernel"}},
      {makedev(0, 60), "/mnt/ram/a", makedev(0, 60), true, {}},
      {makedev(0, 61), "/mnt/far/a", makedev(0, 61), false, {}},
  };
  const std::vector<TMountEntry> Mounts = ParseMountInfo(Table);
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Path);
    const TMountDevice Found = MountDeviceIn(Mounts, R.FileSystem, R.Path, At);
    EXPECT_EQ(Found.Device, static_cast<std::uint64_t>(R.Device));
    EXPECT_EQ(Found.Known, R.Known);
    EXPECT_EQ(Found.Rivals, R.Rivals);
  }
}

TEST(MountDeviceTest, OnlyABlockDeviceNodeBelowDevNamesADevice) {
  // A loop device, as the sticks of the tests have, where this machine has one.
  struct stat Loop {};
  if (::stat("/dev/loop0", &Loop) == 0 && S_ISBLK(Loop.st_mode)) {
    EXPECT_EQ(BlockDeviceAt("/dev/loop0"), std::optional<std::uint64_t>(Loop.st_rdev));
  }
  EXPECT_EQ(BlockDeviceAt("/dev/null"), std::nullopt); // a character device
  EXPECT_EQ(BlockDeviceAt("/dev"), std::nullopt);
  TTempDir Temp;
  const std::string Node = Temp / "node";
  if (::mknod(Node.c_str(), S_IFBLK | 0600, makedev(7, 200)) != 0) return;
  // Outside /dev, or as a name that is no path, whatever the current folder holds.
  EXPECT_EQ(BlockDeviceAt(Node), std::nullopt);
  TCurrentFolder Here(Temp.Path());
  EXPECT_EQ(BlockDeviceAt("node"), std::nullopt);
}

} // namespace

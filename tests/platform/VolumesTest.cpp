// The file system under a path: its type from the mount table, its free space.
#include "platform/Volumes.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/Drives.h"
#include "platform/MountTable.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

TEST(VolumesTest, TheMountThatHoldsAPathNamesItsType) {
  const std::string Table = "22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw\n"
                            "40 22 7:0 / /media/ann/STICK rw,nosuid - fuseblk /dev/loop0 rw,user_id=0\n"
                            "41 40 0:50 / /media/ann/STICK/ram rw - tmpfs tmpfs rw\n"
                            "42 22 0:41 / /mnt/my\\040stick rw master:3 shared:7 - fuse.fusefat fusefat rw\n"
                            "43 22 254:1 /srv /media/ann/STICK/bound rw - ext4 /dev/vda1 rw\n"
                            "44 22 0:60 / /mnt/hidden rw - tmpfs tmpfs rw\n"
                            "45 44 8:17 / /mnt/hidden rw - vfat /dev/sdb1 rw\n"
                            "46 22 0:70 / /mnt/cut rw - tmpfs\n"
                            "garbage line\n";
  // Columns: device of the path, resolved host path, the type.
  const std::tuple<dev_t, const char*, const char*> Cases[] = {
      {makedev(254, 1), "/home/ann/Music", "ext4"},
      {makedev(7, 0), "/media/ann/STICK", "fuseblk"},
      {makedev(7, 0), "/media/ann/STICK/sub/deep", "fuseblk"},
      {makedev(0, 50), "/media/ann/STICK/ram/x", "tmpfs"},
      {makedev(7, 0), "/media/ann/STICKY", "ext4"}, // a longer name is no folder below it
      {makedev(0, 41), "/mnt/my stick/a", "fuse.fusefat"},
      {makedev(254, 1), "/media/ann/STICK/bound/a", "ext4"}, // a bind mount below the stick
      {makedev(8, 17), "/mnt/hidden/a", "vfat"},             // the later mount on one point wins
      {makedev(9, 9), "/media/ann/STICK/x", "fuseblk"},      // no device matches: the longest prefix
      {makedev(0, 70), "/mnt/cut/a", "ext4"}, // a line cut short is no mount, as for the drive list
  };
  for (const auto& [Device, Path, Type] : Cases) {
    SCOPED_TRACE(Path);
    EXPECT_EQ(FileSystemTypeIn(ParseMountInfo(Table), Device, Path), Type);
  }
}

TEST(VolumesTest, ARealMountIsFoundWithItsFreeSpace) {
  TTempDir Temp;
  if (geteuid() != 0 || mount("tmpfs", Temp.Path().c_str(), "tmpfs", 0, "size=4M") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here";
  MapDrive('F', Temp.Path());
  EXPECT_EQ(FileSystemType("F:\\"), "tmpfs");
  const TFreeSpace Room = FreeSpaceOf("F:\\");
  EXPECT_TRUE(Room.Known);
  EXPECT_GT(Room.Cluster, 0);
  EXPECT_EQ(Room.Bytes, 4 << 20);
  WriteFile(Temp / "a", std::string(100000, 'x'));
  const TFreeSpace After = FreeSpaceOf("F:\\");
  EXPECT_EQ(After.Bytes, Room.Bytes - (100000 + Room.Cluster - 1) / Room.Cluster * Room.Cluster);
  EXPECT_EQ(FileSystemType("Q:\\"), "");
  EXPECT_FALSE(FreeSpaceOf("Q:\\").Known);
  umount2(Temp.Path().c_str(), MNT_DETACH);
  ResetDriveMap();
}

TEST(VolumesTest, TheRunsViewOfTheMountTableFollowsEachMountAndUnmount) {
  TTempDir Temp;
  MapDrive('F', Temp.Path());
  TMountWatch Mounts;
  const std::string Before = FileSystemType("F:\\", &Mounts);
  ASSERT_NE(Before, "");
  if (Before == "tmpfs" || geteuid() != 0 ||
      mount("tmpfs", Temp.Path().c_str(), "tmpfs", 0, "size=1M") != 0) {
    ResetDriveMap();
    GTEST_SKIP() << "cannot mount a tmpfs on a folder of another file system here";
  }
  // The table read before the mount must not answer after it, nor the one read then after the unmount.
  EXPECT_EQ(FileSystemType("F:\\", &Mounts), "tmpfs");
  EXPECT_EQ(FileSystemType("F:\\", &Mounts), "tmpfs");
  umount2(Temp.Path().c_str(), MNT_DETACH);
  EXPECT_EQ(FileSystemType("F:\\", &Mounts), Before);
  ResetDriveMap();
}

} // namespace

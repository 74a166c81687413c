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

// A folder below the held root is opened one name at a time, never through a link; made when asked.
TEST(VolumesTest, AFolderBelowTheHeldRootIsOpenedWithoutFollowingLinks) {
  const TTree Tree({"Music/Car", "elsewhere/Car"}, {{"file", "x"}});
  Tree.Link("Linked", "elsewhere");
  Tree.Link("Music/Back", "elsewhere");
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(Win("")));
  // Columns: the folder below, make it, how it is held, whether it exists afterwards.
  const std::vector<std::tuple<std::string, bool, TFolderOpen, bool>> Cases = {
      {"Music/Car", false, TFolderOpen::Opened, true}, {"New/Deeper", false, TFolderOpen::Missing, false},
      {"New/Deeper", true, TFolderOpen::Opened, true}, {"Linked", true, TFolderOpen::Link, true},
      {"Linked/Car", true, TFolderOpen::Link, true},   {"Music/Back/Car", false, TFolderOpen::Link, true},
      {"file", true, TFolderOpen::Failed, true},       {"file/x", true, TFolderOpen::Failed, false},
  };
  for (const auto& [Below, Make, Held, Exists] : Cases) {
    SCOPED_TRACE(Below);
    TTargetRoot Folder;
    TSysError Error;
    EXPECT_EQ(Folder.OpenBelow(Root, Below, Make, Error), Held);
    EXPECT_EQ(std::filesystem::exists(Tree.Host(Below)), Exists);
    EXPECT_EQ(Folder.Absent(), Held == TFolderOpen::Missing);
    if (Held == TFolderOpen::Opened) {
      EXPECT_FALSE(Folder.Gone());
      EXPECT_EQ(Folder.HostPath(), Tree.Host(Below).string());
    }
    if (Held == TFolderOpen::Missing) {
      TFileIdentity Id;
      EXPECT_FALSE(Folder.EntryIdentity("a.mp3", Id));
      EXPECT_FALSE(Folder.Gone()) << "an absent folder is there as its parent is";
    }
  }
  // Nothing was made through a link.
  EXPECT_FALSE(std::filesystem::exists(Tree.Host("elsewhere/Car/Car")));
}

// A folder holding nothing but what may go is made again, new and empty; anything else keeps it.
TEST(VolumesTest, AFolderIsMadeAgainOnlyWhereItHoldsNothingButWhatMayGo) {
  const TTree Tree({"Music/Car", "Kept"}, {{"Music/Car/.trovamel-history", "h"}, {"Kept/mine.mp3", "m"}});
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(Win("")));
  TTargetRoot Car, Kept;
  TSysError Error;
  ASSERT_EQ(Car.OpenBelow(Root, "Music/Car", false, Error), TFolderOpen::Opened);
  ASSERT_EQ(Kept.OpenBelow(Root, "Kept", false, Error), TFolderOpen::Opened);
  EXPECT_EQ(Car.RemakeBelow(Root, "Music/Car", {".TROVAMEL-history"}, Error), TFolderOpen::Opened);
  EXPECT_TRUE(std::filesystem::is_empty(Tree.Host("Music/Car")));
  EXPECT_FALSE(Car.Gone()) << "the folder made again is the one held";
  EXPECT_EQ(Kept.RemakeBelow(Root, "Kept", {".trovamel-history"}, Error), TFolderOpen::Kept);
  EXPECT_EQ(ReadFile(Tree.Host("Kept/mine.mp3")), "m");
}

} // namespace

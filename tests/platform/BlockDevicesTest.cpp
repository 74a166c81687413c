// What a block device is, read from udev's links and sysfs, both laid out here in folders of the
// test's own; and the mount table's escapes.
#include "platform/BlockDevices.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "platform/MountTable.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// An escape is a backslash, an x and two hex digits in either case: \x20 is 32, a space, and both
// \x5c and \x5C are a backslash. Whatever falls short of that stays in the label as it was.
TEST(BlockDevicesTest, UdevNamesLoseTheirHexEscapes) {
  // Columns: the link's name, the label.
  const std::pair<const char*, const char*> Cases[] = {
      {"PLAYER", "PLAYER"},     {"MY\\x20STICK", "MY STICK"}, {"a\\x2fb", "a/b"},
      {"\\x5c\\x5C", "\\\\"},   {"bad\\x2", "bad\\x2"}, // too short
      {"bad\\xzz", "bad\\xzz"},                         // not hex
      {"\\x", "\\x"},
  };
  for (const auto& [Name, Label] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(UnescapeUdevName(Name), Label);
  }
}

// Escapes here are a backslash and three octal digits: \040 is 32, a space, \011 is 9, a tab, and
// \134 is 92, a backslash. The first line has an optional field, shared:9, before the lone dash
// and the others have none, so the type has to be found from the dash and not by counting fields.
TEST(BlockDevicesTest, TheMountTableLosesItsOctalEscapes) {
  const auto Mounts =
      ParseMountInfo("36 35 7:3 / /media/ann/MY\\040STICK rw,nosuid shared:9 - fuseblk /dev/loop3 rw\n"
                     "37 35 0:41 /sub\\134dir /mnt/tab\\011here rw - fuse.fusefat /dev/loop4 rw\n"
                     "not a mount line\n"
                     "38 35 7:5 / /mnt/odd\\09x rw - vfat /dev/loop5 rw\n");
  // Four lines go in and three come out: the malformed one is dropped without ending the parse, so
  // Mounts[2] is the line after it. The check must stop the test, since the indexing below relies
  // on it.
  ASSERT_EQ(Mounts.size(), 3u);
  EXPECT_EQ(Mounts[0].Device, makedev(7, 3));
  EXPECT_EQ(Mounts[0].Point, "/media/ann/MY STICK");
  EXPECT_EQ(Mounts[0].Type, "fuseblk");
  EXPECT_EQ(Mounts[0].Source, "/dev/loop3");
  EXPECT_EQ(Mounts[1].Root, "/sub\\dir");
  EXPECT_EQ(Mounts[1].Point, "/mnt/tab\there");
  EXPECT_EQ(Mounts[2].Point, "/mnt/odd\\09x"); // "9" is no octal digit: no escape
}

TEST(BlockDevicesTest, UdevLinksNameTheLabelAndUuidOfTheirDevice) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a device node";
  TTempDir Temp;
  // Only the numbers matter: mknod records them in the node, and no such loop device has to exist.
  const dev_t Device = makedev(7, 250), Other = makedev(7, 251);
  const std::string Node = Temp / "loop250", OtherNode = Temp / "loop251";
  ASSERT_EQ(::mknod(Node.c_str(), S_IFBLK | 0600, Device), 0);
  ASSERT_EQ(::mknod(OtherNode.c_str(), S_IFBLK | 0600, Other), 0);
  fs::create_directories(Temp / "disk/by-label");
  fs::create_directories(Temp / "disk/by-uuid");
  // The target is relative to the link's own folder: from disk/by-label, two steps up is the
  // temporary folder, where the nodes are.
  fs::create_symlink("../../loop251", Temp / "disk/by-label/OTHER");
  fs::create_symlink("../../loop250", Temp / "disk/by-label/MY\\x20STICK");
  fs::create_symlink("../../loop250", Temp / "disk/by-uuid/1234-ABCD");
  // A link whose target is missing must be passed over without spoiling the search for the others.
  fs::create_symlink("../../gone", Temp / "disk/by-uuid/DEAD-BEEF");
  SetDevicePlaces(TDevicePlaces{Temp / "disk", "/sys"});
  const TFileSystemIds Ids = FileSystemIdsOf(Node, Device);
  EXPECT_EQ(Ids.Label, "MY STICK");
  EXPECT_EQ(Ids.Uuid, "1234-ABCD");
  const TFileSystemIds OtherIds = FileSystemIdsOf(OtherNode, Other);
  EXPECT_EQ(OtherIds.Label, "OTHER");
  EXPECT_EQ(OtherIds.Uuid, "");
  // The places outlast this test, so the defaults go back for the tests that follow. The checks
  // since they were changed are all EXPECTs, which carry on after a failure and so reach this
  // line.
  SetDevicePlaces(TDevicePlaces{});
}

// Either sign is enough: sdb1 is removable through the usb1 in its path although its disk's flag
// is 0, and sdc1 through its disk's flag of 1 although it is on ata2. The flag is on the disk, so
// a partition has to look one folder up.
TEST(BlockDevicesTest, RemovableMeansUsbOrSdMediaAndAPartitionTakesItsDisks) {
  TTempDir Temp;
  const fs::path Sys = Temp.Path();
  fs::create_directories(Sys / "dev/block");
  // Columns: major:minor, the device's folder below sysfs, its disk's removable flag ("" none), a
  // partition, removable, loop.
  struct Row {
    const char* Numbers;
    const char* Folder;
    const char* Flag;
    bool Partition, Removable, Loop;
  };
  const Row Rows[] = {
      {"8:0", "devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda", "0", false, false, false},
      {"8:1", "devices/pci0000:00/0000:00:17.0/ata1/host0/block/sda/sda1", "", true, false, false},
      {"8:17", "devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/host6/block/sdb/sdb1", "0", true, true,
       false},
      {"8:33", "devices/pci0000:00/0000:00:1d.0/ata2/host1/block/sdc/sdc1", "1", true, true, false},
      {"179:1", "devices/platform/mmc0/mmc_host/mmc0/mmc0:0001/block/mmcblk0/mmcblk0p1", "0", true, true,
       false},
      {"7:3", "devices/virtual/block/loop3", "0", false, false, true},
  };
  for (const Row& R : Rows) {
    const fs::path Folder = Sys / R.Folder;
    fs::create_directories(Folder);
    if (R.Partition) WriteFile(Folder / "partition", "1\n");
    // For sdb1 the flag goes into block/sdb. Row 8:1 writes none, as the row before it already
    // gave sda its 0.
    if (*R.Flag != '\0')
      WriteFile((R.Partition ? Folder.parent_path() : Folder) / "removable", std::string(R.Flag) + "\n");
    // The link's name holds just the numbers; the bus and the disk show only in the path it
    // resolves to.
    fs::create_directory_symlink(Folder, Sys / "dev/block" / R.Numbers);
  }
  SetDevicePlaces(TDevicePlaces{"/dev/disk", Sys.string()});
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Folder);
    unsigned Major = 0, Minor = 0;
    ASSERT_EQ(std::sscanf(R.Numbers, "%u:%u", &Major, &Minor), 2);
    EXPECT_EQ(RemovableBlockDevice(makedev(Major, Minor)), R.Removable);
    EXPECT_EQ(LoopBlockDevice(makedev(Major, Minor)), R.Loop);
  }
  // A device sysfs does not know is not removable.
  EXPECT_FALSE(RemovableBlockDevice(makedev(8, 99)));
  SetDevicePlaces(TDevicePlaces{});
}

} // namespace

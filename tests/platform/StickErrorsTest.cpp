// What a full stick answers, on the real FUSE drivers, as the platform reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Drives.h"
#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/Volumes.h"
#include "tests/app/StickFixture.h"
#include "tests/support/TempFolder.h"

namespace {

// Writes 1 MiB blocks to a new file on the stick until a write fails; that write's error.
TSysError FillUp(const std::string& Path) {
  TSysError Error;
  TFile File = TFile::Create(Path, true, Error);
  if (!File.IsOpen()) return Error;
  const std::string Block(1 << 20, 'x');
  for (int I = 0; I < 4096; ++I) {
    std::size_t Done = 0;
    if (TSysError Error = File.Write(Block.data(), Block.size(), Done); Error.Failed()) return Error;
  }
  return TSysError();
}

class StickErrorsLongTest : public ::testing::TestWithParam<TStickKind> {
protected:
  void TearDown() override { ResetDriveMap(); }
  TTempDir Dir;
  TStick Stick;
};

// fuse.fusefat answers a full stick with EPERM, from a write and from a mkdir: read as the disk
// full, never as access denied. exFAT's driver says ENOSPC itself.
TEST_P(StickErrorsLongTest, AFullStickIsTheDiskFullForAWriteAndAFolder) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Dir / "stick.img", Dir / "stick", 16);
  MapDrive('G', Stick.MountPoint().string());

  const TSysError Write = FillUp("G:\\big.bin");
  EXPECT_EQ(Write.Number, WinError::DiskFull) << Write.ErrnoName() << " from " << Write.CallName();
  EXPECT_EQ(Write.Call, TSysCall::Write);
  EXPECT_EQ(Write.Side, TErrorSide::Target);
  // exFAT's driver keeps room for a folder in the clusters it holds already.
  if (GetParam() == TStickKind::ExFat) return;
  EXPECT_EQ(Write.ErrnoName(), "EPERM");

  // The folder needs a cluster that the full stick no longer has; a name is not what it refuses.
  const TSysError Folder = CreateFolder("G:\\more");
  EXPECT_EQ(Folder.Number, WinError::DiskFull) << Folder.ErrnoName() << " from " << Folder.CallName();
  EXPECT_EQ(Folder.ErrnoName(), "EPERM");
  EXPECT_EQ(Folder.Call, TSysCall::Mkdir);
}

// The room is counted in the clusters files take: a byte written takes one of them whole, as the
// room read again tells (fusefat's blocks are KiB while its clusters are larger).
TEST_P(StickErrorsLongTest, AByteTakesOneClusterOfTheRoomTold) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Dir / "stick.img", Dir / "stick", 16);
  MapDrive('G', Stick.MountPoint().string());

  const TFreeSpace Before = FreeSpaceOf("G:\\");
  // fusefat tells no blocks for FAT32: nothing is counted there.
  if (GetParam() == TStickKind::Fat32) {
    EXPECT_FALSE(Before.Known);
    return;
  }
  ASSERT_TRUE(Before.Known);
  for (const char* Name : {"G:\\a.bin", "G:\\b.bin"}) {
    TSysError Error;
    TFile File = TFile::Create(Name, true, Error);
    ASSERT_TRUE(File.IsOpen()) << Error.ErrnoName();
    std::size_t Done = 0;
    ASSERT_EQ(File.Write("x", 1, Done), WinError::Success);
    ASSERT_EQ(File.Close(), WinError::Success);
  }
  const TFreeSpace After = FreeSpaceOf("G:\\");
  EXPECT_EQ(After.Cluster, Before.Cluster);
  EXPECT_EQ(Before.Bytes - After.Bytes, 2 * After.Cluster);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StickErrorsLongTest,
                         ::testing::Values(TStickKind::ExFat, TStickKind::Fat32, TStickKind::Fat16),
                         [](const auto& Info) { return std::string(StickKindName(Info.param)); });

} // namespace

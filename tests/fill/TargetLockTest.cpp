// A run's holds on its target, and what the user is told when they cannot be had.
#include "fill/TargetLock.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <memory>

#include "platform/Drives.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Tries to take a run's holds on mapped drives and compares the refusal messages word for word. F
// and G are mapped to a folder and its subfolder on one tmpfs, so a clash between them shows that
// the hold covers the file system and not the drive letter. Two lock objects in one process play
// the part of two runs.
class TargetLockTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(Locks);
    fs::create_directories(Temp / "stick");
    // A file system of the test's own: the holds of other runs on this machine's disks stay apart.
    if (::mount("tmpfs", (Temp / "stick").c_str(), "tmpfs", 0, "size=1M") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here";
    // Set only after the mount succeeded, because TearDown also runs after a skip and must not
    // unmount what was never mounted.
    Mounted = true;
    fs::create_directories(Temp / "stick/sub");
    MapDrive('F', Temp / "stick");
    MapDrive('G', Temp / "stick/sub");
  }
  void TearDown() override {
    ResetDriveMap();
    if (Mounted) ::umount2((Temp / "stick").c_str(), MNT_DETACH);
  }

  // The message Take throws, "" when it takes both holds.
  static std::string Refusal(TTargetLock& Lock, const std::string& Letter, const std::string& Folder) {
    try {
      Lock.Take(Letter, Folder);
    } catch (const Exception& E) {
      return E.Message();
    }
    return "";
  }

  TTempDir Temp;
  // Built from Temp, so it must be declared after it; members are initialized in order of
  // declaration.
  const std::string Locks = Temp / "locks";
  bool Mounted = false;
};

TEST_F(TargetLockTest, ASecondRunOnTheFileSystemIsToldAnotherRunIsFillingIt) {
  auto First = std::make_unique<TTargetLock>();
  ASSERT_EQ(Refusal(*First, "F", Locks), "");
  TTargetLock Second;
  EXPECT_EQ(Refusal(Second, "G", Locks), "Another run is filling G: now.");
  // Destroying the first lock gives up its holds, and the object that was refused can then take
  // them.
  First.reset();
  EXPECT_EQ(Refusal(Second, "G", Locks), "");
}

TEST_F(TargetLockTest, ALockThatCannotBeTakenSaysWhy) {
  struct stat Info {};
  ASSERT_EQ(::stat((Temp / "stick").c_str(), &Info), 0);
  const std::string File = Locks + "/trovamel-" + std::to_string(major(Info.st_dev)) + ":" +
                           std::to_string(minor(Info.st_dev)) + ".lock";
  // The link's target does not exist, so opening the lock through the link could create it; the
  // check below shows that nothing appeared there.
  fs::create_symlink(Temp / "elsewhere", File);
  TTargetLock Lock;
  EXPECT_EQ(Refusal(Lock, "F", Locks), "The lock " + File +
                                           " for F: cannot be taken: it is a symbolic link, which is never "
                                           "followed; nothing was deleted.");
  EXPECT_FALSE(fs::exists(Temp / "elsewhere"));
  const std::string Missing = Temp / "no-locks";
  EXPECT_EQ(Refusal(Lock, "F", Missing).rfind("The lock " + Missing + "/trovamel-", 0), 0u);
}

} // namespace

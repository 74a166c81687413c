// The lock of a file system, keyed on its device: held across folders and users, never through a link.
#include "platform/DeviceLock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

#include "platform/Drives.h"
#include "tests/app/StickFixture.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Both drives lead into one temporary folder, F: to stick and G: to its subfolder, so they share a
// device and must share a lock. The lock files go to a folder of the test's own, away from those
// of real runs.
class DeviceLockTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A world-writable sticky folder, as /run/lock is.
    fs::create_directories(Locks);
    // Set by chmod because the mode of a newly made folder is cut down by the umask.
    ASSERT_EQ(::chmod(Locks.c_str(), 01777), 0);
    fs::create_directories(Temp / "stick/sub");
    MapDrive('F', Temp / "stick");
    MapDrive('G', Temp / "stick/sub");
    struct stat Info {};
    ASSERT_EQ(::stat((Temp / "stick").c_str(), &Info), 0);
    // The expected name is built from the device numbers alone: a folder on device 8:17 gives
    // trovamel-8:17.lock.
    File = Locks + "/trovamel-" + std::to_string(major(Info.st_dev)) + ":" +
           std::to_string(minor(Info.st_dev)) + ".lock";
  }
  void TearDown() override { ResetDriveMap(); }

  TTempDir Temp;
  // Built from Temp, so it has to be declared after it: members are initialised in the order of
  // declaration.
  const std::string Locks = Temp / "locks";
  std::string File;
};

TEST_F(DeviceLockTest, OneHolderPerFileSystemThroughAnyOfItsFolders) {
  // Under this umask a file created with mode 0666 would end up 0600, closed to other users; the
  // mode check below shows that the lock file escapes this. The old umask is restored before the
  // first ASSERT can leave the test.
  const mode_t Old = ::umask(077);
  auto First = std::make_unique<TDeviceLock>();
  const TLockState State = First->TryLock("F:\\", Locks);
  ::umask(Old);
  ASSERT_EQ(State, TLockState::Taken) << First->Reason();
  EXPECT_EQ(First->File(), File);
  // Made for every user's runs, whatever this one's umask.
  struct stat Info {};
  // lstat does not follow links, so a link at this name would show up as one.
  ASSERT_EQ(::lstat(File.c_str(), &Info), 0);
  EXPECT_TRUE(S_ISREG(Info.st_mode));
  EXPECT_EQ(Info.st_mode & 07777, 0666u);

  // Another folder of the same file system, as a bind of it would show it: the same lock.
  TDeviceLock Second;
  // Both locks belong to one process and must still exclude each other, which classic fcntl record
  // locks would not do.
  EXPECT_EQ(Second.TryLock("G:\\", Locks), TLockState::Busy);
  EXPECT_EQ(Second.TryLock("F:\\", Locks), TLockState::Busy);
  First.reset();
  // The earlier Busy answers leave the object fit for another try.
  EXPECT_EQ(Second.TryLock("G:\\", Locks), TLockState::Taken) << Second.Reason();
}

TEST_F(DeviceLockTest, AnotherUsersRunSeesTheHoldAndTakesItOnceLetGo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The other user must be able to pass through the temporary folder to reach both the locks and
  // the stick.
  ASSERT_EQ(::chmod(Temp.Path().c_str(), 0755), 0);
  auto Held = std::make_unique<TDeviceLock>();
  ASSERT_EQ(Held->TryLock("F:\\", Locks), TLockState::Taken) << Held->Reason();
  const auto TryAsNobody = [this] {
    return RunInChild(
        [this](std::string& Out) {
          TDeviceLock Lock;
          const TLockState State = Lock.TryLock("F:\\", Locks);
          // A failure sends its reason back in place of a state, so a mismatch in the parent
          // prints the cause.
          Out = State == TLockState::Taken ? "taken" : State == TLockState::Busy ? "busy" : Lock.Reason();
          return 0;
        },
        TChildUser::Nobody);
  };
  const TChildOutcome WhileHeld = TryAsNobody();
  if (WhileHeld.ExitCode == ChildSkip) GTEST_SKIP() << WhileHeld.Output;
  EXPECT_EQ(WhileHeld.Output, "busy") << WhileHeld;
  Held.reset();
  EXPECT_EQ(TryAsNobody().Output, "taken");
}

TEST_F(DeviceLockTest, ALockFileThatIsNoPlainFileIsRefusedWithItsReason) {
  WriteFile(Temp / "elsewhere", "not to be touched");
  // Columns: what stands at the lock's name, the reason given.
  struct Row {
    const char* Name;
    std::function<void()> Plant;
    std::string Reason;
  };
  const Row Rows[] = {
      {"a link to a file", [&] { fs::create_symlink(Temp / "elsewhere", File); }, "symbolic link"},
      {"a link to nowhere", [&] { fs::create_symlink(Temp / "nowhere", File); }, "symbolic link"},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(File.c_str(), 0666), 0); }, "not a regular file"},
      {"a folder", [&] { fs::create_directory(File); }, "not a regular file"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Name);
    // Clears what the previous row planted; for a link this removes the link and not its target.
    fs::remove_all(File);
    R.Plant();
    TDeviceLock Lock;
    EXPECT_EQ(Lock.TryLock("F:\\", Locks), TLockState::Failed);
    EXPECT_NE(Lock.Reason().find(R.Reason), std::string::npos) << Lock.Reason();
  }
  // Following the first link and writing would have changed this file; following the second and
  // creating would have made the one checked next.
  EXPECT_EQ(ReadFile(Temp / "elsewhere"), "not to be touched");
  EXPECT_FALSE(fs::exists(Temp / "nowhere"));

  // No lock folder at all.
  TDeviceLock Lock;
  EXPECT_EQ(Lock.TryLock("F:\\", Temp / "no-such-folder"), TLockState::Failed);
  EXPECT_FALSE(Lock.Reason().empty());
}

// Real sticks on loop devices: whichever driver mounts one, its lock is named after the loop device;
// a FUSE mount that names no device can only lock its own connection, and says so.
class DeviceLockStickLongTest : public ::testing::TestWithParam<TStickKind> {
protected:
  void TearDown() override { ResetDriveMap(); }
  TTempDir Dir;
  const std::string Locks = Dir / "locks";
  TStick Stick;
};

std::string LockFileOf(const std::string& Folder, dev_t Device) {
  return Folder + "/trovamel-" + std::to_string(major(Device)) + ":" + std::to_string(minor(Device)) +
         ".lock";
}

TEST_P(DeviceLockStickLongTest, TheLockIsNamedAfterTheStickWhateverMountsIt) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Dir / "stick.img", Dir / "stick", 64);
  fs::create_directories(Locks);
  MapDrive('F', Stick.MountPoint().string());
  struct stat Node {};
  ASSERT_EQ(::stat(Stick.Device().c_str(), &Node), 0);
  {
    TDeviceLock Lock;
    ASSERT_EQ(Lock.TryLock("F:\\", Locks), TLockState::Taken) << Lock.Reason();
    EXPECT_EQ(Lock.File(), LockFileOf(Locks, Node.st_rdev));
    EXPECT_TRUE(Lock.Mount().Known);
    EXPECT_TRUE(Lock.Mount().Rivals.empty());
  }
  if (GetParam() == TStickKind::Ext4 || GetParam() == TStickKind::ExFat) return;

  // fusefat as it mounts by default: "fusefat" as the source.
  ASSERT_EQ(Stick.Remount(false), "");
  struct stat Mounted {};
  ASSERT_EQ(::stat(Stick.MountPoint().c_str(), &Mounted), 0);
  TDeviceLock Lock;
  ASSERT_EQ(Lock.TryLock("F:\\", Locks), TLockState::Taken) << Lock.Reason();
  EXPECT_EQ(Lock.File(), LockFileOf(Locks, Mounted.st_dev));
  EXPECT_FALSE(Lock.Mount().Known);
  EXPECT_EQ(Lock.Mount().Source, "fusefat");
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeviceLockStickLongTest,
                         ::testing::Values(TStickKind::Fat32, TStickKind::ExFat, TStickKind::Ext4),
                         [](const auto& Info) { return std::string(StickKindName(Info.param)); });

} // namespace

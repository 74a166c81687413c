// Whole runs onto real sticks, FAT and exFAT through the FUSE drivers users' sticks go through: what a
// run reports is what is on the medium once it is mounted again. Also the stick fixture's own promise
// that no test leaves a mount or a loop device behind.
#include "tests/app/AppFixture.h"
#include "tests/app/StickFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

using namespace apptest;

namespace {

std::string RandomBytes(std::mt19937_64& Random, std::size_t Size) {
  std::string Bytes(Size, '\0');
  for (char& B : Bytes)
    B = static_cast<char>(Random());
  return Bytes;
}

std::string KindName(const ::testing::TestParamInfo<TStickKind>& Info) {
  return StickKindName(Info.param);
}

class StickLongTest : public AppTest, public ::testing::WithParamInterface<TStickKind> {
protected:
  void TearDown() override {
    // The run's worker goes first, with any file it holds on the stick; then the stick, before AppTest
    // removes the folder it is mounted on and its image.
    Form.reset();
    Stick.Release();
    AppTest::TearDown();
  }

  TStick Stick;
};

} // namespace

TEST_P(StickLongTest, AFillIsWholeWithinTheBudgetAndStillThereAfterRemounting) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Root / "stick.img", Target, 32);
  std::mt19937_64 Random(20240611);
  std::map<std::string, std::string> Sources;
  std::size_t SourceBytes = 0;
  for (int I = 1; I <= 20; ++I) {
    char Name[32];
    std::snprintf(Name, sizeof Name, "song %02d.mp3", I);
    // 10 to 100 KiB, never a whole number of clusters.
    const std::size_t Size =
        static_cast<std::size_t>(10 + (I * 37) % 91) * 1024 + static_cast<std::size_t>(I) * 13;
    Sources[Name] = RandomBytes(Random, Size);
    WriteFile((I % 3 == 0 ? Source / "sub" : Source) / Name, Sources[Name]);
    SourceBytes += Size;
  }
  ASSERT_GT(SourceBytes, 1048576u) << "the budget must leave some sources out";
  WriteFile(Target / "old 1.mp3", RandomBytes(Random, 40000));
  WriteFile(Target / "old 2.mp3", RandomBytes(Random, 70000));
  WriteFile(Target / "keep.txt", "not a song\n");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\n");

  RunOnce();

  const std::map<std::string, std::string> OnStick = ContentsBelow(Target);
  std::size_t Songs = 0, Bytes = 0;
  for (const auto& [Name, Content] : OnStick) {
    if (Name == "keep.txt") continue;
    SCOPED_TRACE(Name);
    ASSERT_TRUE(Sources.count(Name)) << "neither a copy nor a file the run had to keep";
    EXPECT_TRUE(Content == Sources[Name]) << "not a whole copy: " << Content.size() << " of "
                                          << Sources[Name].size() << " bytes, or other bytes";
    ++Songs;
    Bytes += Content.size();
  }
  ASSERT_TRUE(OnStick.count("keep.txt")) << "the clearing took a file of another extension";
  EXPECT_EQ(OnStick.at("keep.txt"), "not a song\n");
  EXPECT_GT(Songs, 0u);
  EXPECT_LT(Bytes, 1048576u);
  EXPECT_EQ(static_cast<int>(Songs), Form->Worker()->CopiedFiles());
  EXPECT_EQ(static_cast<std::int64_t>(Bytes), Form->Worker()->BytesOnTarget());
  EXPECT_EQ(
      Form->Widget()->windowTitle().toStdString().rfind("Trovamel - " + std::to_string(Songs) + " files", 0),
      0u)
      << Form->Widget()->windowTitle().toStdString();
  for (const auto& Box : TakeBoxes())
    ADD_FAILURE() << "a message box: " << Box.Caption << ": " << Box.Text;

  // What the run reported must be on the medium, not only in the driver's memory.
  ASSERT_TRUE(Stick.Unmount());
  ASSERT_EQ(Stick.Remount(), "");
  EXPECT_TRUE(ContentsBelow(Target) == OnStick) << "the stick changed over a remount";
}

TEST_P(StickLongTest, ASeededDryRunForeseesTheRealRunCopyForCopy) {
  MAKE_STICK_OR_SKIP(Stick, GetParam(), Root / "stick.img", Target, 16);
  std::mt19937_64 Random(7);
  // A stick almost full of old songs: only the room their clearing frees lets the fill reach its
  // budget, so a dry run must count it.
  for (int I = 0; I < 13; ++I)
    WriteFile(Target / ("old " + std::to_string(I) + ".mp3"), RandomBytes(Random, 1000000));
  // Names that land otherwise than as found: one twice, one a FAT target refuses as it is, and one
  // whose name a folder the clearing leaves already takes.
  fs::create_directory(Target / "Taken.MP3");
  WriteFile(Source / "taken.mp3", RandomBytes(Random, 150000));
  WriteFile(Source / "a/twice.mp3", RandomBytes(Random, 120000));
  WriteFile(Source / "b/twice.mp3", RandomBytes(Random, 130000));
  WriteFile(Source / "what?.mp3", RandomBytes(Random, 140000));
  for (int I = 0; I < 60; ++I)
    WriteFile(Source / ("song " + std::to_string(I) + ".mp3"),
              RandomBytes(Random, 100000 + static_cast<std::size_t>(I) * 5000));
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=10\nExt0=mp3\n");
  const TFreeSpace FreeBefore = FreeSpaceOf(ToWindowsPath(Target.string()));

  bool DryRun = true;
  Form->SetWorkerSetup([&DryRun](TTrovamelThread& Worker) {
    Worker.SetSeed(20261221);
    Worker.SetDryRun(DryRun);
  });
  const auto Before = ContentsBelow(Target);
  RunOnce();
  const TFillReport Foreseen = Form->Worker()->Report();
  ASSERT_EQ(Foreseen.End, TFillEnd::Planned);
  EXPECT_TRUE(ContentsBelow(Target) == Before) << "the dry run changed the stick";
  EXPECT_GT(Foreseen.LandedBytes, FreeBefore.Bytes) << "the room the clearing frees was not counted";

  DryRun = false;
  RunOnce();
  const TFillReport& Real = Form->Worker()->Report();
  for (const auto& Box : TakeBoxes())
    ADD_FAILURE() << "a message box: " << Box.Caption << ": " << Box.Text;
  EXPECT_EQ(Real.FailedCopies, 0);
  ASSERT_EQ(Real.Copies.size(), Foreseen.Copies.size());
  for (std::size_t I = 0; I < Real.Copies.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Real.Copies[I].Source, Foreseen.Copies[I].Source);
    EXPECT_EQ(Real.Copies[I].Landed, Foreseen.Copies[I].Landed);
    EXPECT_EQ(Real.Copies[I].Bytes, Foreseen.Copies[I].Bytes);
  }
  EXPECT_EQ(Real.LandedBytes, Foreseen.LandedBytes);
  // The names it foresaw are those on the stick.
  std::set<std::string> Landed;
  for (const TLandedCopy& Copy : Real.Copies)
    Landed.insert(Copy.Landed.substr(3));
  std::set<std::string> OnStick;
  for (const std::string& Name : FilesBelow(Target))
    OnStick.insert(Name);
  EXPECT_EQ(OnStick, Landed);
  EXPECT_TRUE(fs::is_directory(Target / "Taken.MP3"));
}

INSTANTIATE_TEST_SUITE_P(, StickLongTest,
                         ::testing::Values(TStickKind::ExFat, TStickKind::Fat32, TStickKind::Fat16),
                         KindName);

namespace {

// Whether a loop device still has a backing file.
bool Attached(const std::string& Device) {
  return fs::exists("/sys/block/" + fs::path(Device).filename().string() + "/loop");
}

bool Gone(const std::string& Device, const std::string& Dir) {
  return WaitUntil([&] { return !Attached(Device) && stickdetail::MountedType(Dir).empty(); },
                   std::chrono::seconds(5), std::chrono::milliseconds(10));
}

} // namespace

// Each state a failed test may leave its stick in: the stick still goes, loop device and all.
TEST(StickFixtureLongTest, LeavesNoMountAndNoLoopDeviceInAnyState) {
  enum TState { Mounted, Unmounted, DaemonKilled, FileOpen };
  const std::pair<TState, const char*> States[] = {{Mounted, "mounted"},
                                                   {Unmounted, "unmounted"},
                                                   {DaemonKilled, "daemon killed"},
                                                   {FileOpen, "a file open"}};
  for (TStickKind Kind : {TStickKind::ExFat, TStickKind::Fat32}) {
    for (const auto& [State, Label] : States) {
      SCOPED_TRACE(std::string(StickKindName(Kind)) + ", " + Label);
      TTempDir Dir;
      std::string Device;
      int Open = -1;
      {
        TStick Stick;
        MAKE_STICK_OR_SKIP(Stick, Kind, Dir / "stick.img", Dir / "stick", 16);
        Device = Stick.Device();
        ASSERT_TRUE(Attached(Device));
        ASSERT_GT(Stick.DaemonPid(), 0);
        if (State == Unmounted) {
          ASSERT_TRUE(Stick.Unmount());
        }
        if (State == DaemonKilled) {
          ASSERT_EQ(kill(Stick.DaemonPid(), SIGKILL), 0);
        }
        if (State == FileOpen) {
          Open = open((Dir / "stick/held.mp3").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
          ASSERT_GE(Open, 0);
        }
      }
      // A file still open keeps a lazily unmounted file system, and with it the device, until closed.
      if (Open >= 0) close(Open);
      EXPECT_TRUE(Gone(Device, Dir / "stick")) << Device << " or its mount is still there";
    }
  }
}

// The driver dies under the stick: the mount is dead until Remount brings the stick back, with what
// was written and closed before.
TEST(StickFixtureLongTest, RemountAfterTheDaemonDiedGivesTheStickBack) {
  for (TStickKind Kind : {TStickKind::ExFat, TStickKind::Fat32}) {
    SCOPED_TRACE(StickKindName(Kind));
    TTempDir Dir;
    TStick Stick;
    MAKE_STICK_OR_SKIP(Stick, Kind, Dir / "stick.img", Dir / "stick", 16);
    const fs::path File = Stick.MountPoint() / "before.mp3";
    const int Handle = open(File.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(Handle, 0);
    ASSERT_EQ(write(Handle, "12345", 5), 5);
    EXPECT_EQ(fsync(Handle), 0);
    close(Handle);
    const pid_t Daemon = Stick.DaemonPid();
    ASSERT_EQ(kill(Daemon, SIGKILL), 0);
    struct stat Info;
    EXPECT_TRUE(WaitUntil([&] { return stat(File.c_str(), &Info) != 0 && errno == ENOTCONN; },
                          std::chrono::seconds(5)));

    ASSERT_EQ(Stick.Remount(), "");
    EXPECT_NE(Stick.DaemonPid(), Daemon);
    EXPECT_EQ(ReadFile(File), "12345");
    WriteFile(Stick.MountPoint() / "after.mp3", "678");
    EXPECT_EQ(ReadFile(Stick.MountPoint() / "after.mp3"), "678");
  }
}

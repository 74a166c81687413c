// Whole runs onto real sticks, FAT and exFAT through the FUSE drivers users' sticks go through: what a
// run reports is what is on the medium once it is mounted again. Also the stick fixture's own promise
// that no test leaves a mount or a loop device behind.
#include "tests/app/AppFixture.h"
#include "tests/app/StickFixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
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

using StickBudgetLongTest = StickLongTest;

// A run of the program on the settings; its output and how it ended.
stickdetail::TRun FillWith(const fs::path& Settings, const std::vector<std::string>& More = {}) {
  std::vector<std::string> Arguments = {TROVAMEL_BINARY, "--fill", "--settings",
                                        (Settings / "trovamel.ini").string()};
  Arguments.insert(Arguments.end(), More.begin(), More.end());
  return stickdetail::Run(TROVAMEL_BINARY, Arguments, std::chrono::seconds(180));
}

int ExitCodeOf(const stickdetail::TRun& R) {
  return R.Ended && WIFEXITED(R.Status) ? WEXITSTATUS(R.Status) : -1;
}

// Sources of Count files of 1 to 2 MiB, holding no data: more than a stick holds, written fast.
std::int64_t MakeLargeSources(const fs::path& Source, int Count) {
  std::int64_t Largest = 0;
  for (int I = 0; I < Count; ++I) {
    const std::int64_t Size = 1048576 + static_cast<std::int64_t>(I) * 1048576 / Count + 7 * I;
    const fs::path Path = Source / ("big " + std::to_string(I) + ".mp3");
    WriteFile(Path, "");
    fs::resize_file(Path, static_cast<std::uintmax_t>(Size));
    Largest = std::max(Largest, Size);
  }
  return Largest;
}

} // namespace

// Size=all fills what the stick holds once cleared, less the reserve: the free room left is the reserve
// and less than one more candidate. A reserve that is no whole number, or that leaves nothing, is
// refused before the clearing.
TEST_F(StickBudgetLongTest, SizeAllFillsTheStickLessTheReserve) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Root / "stick.img", Target, 96);
  const std::int64_t Largest = MakeLargeSources(Source, 150);
  WriteFile(Target / "old.mp3", std::string(3 << 20, 'o'));
  const std::string Lines = "Directory=" + Source.string() + "\nLetter=F\nSize=all\nExt0=mp3\n";

  // Columns: the Reserve line, what the refusal says.
  const std::vector<std::pair<std::string, std::string>> Refused = {
      {"Reserve=-5\n", "The setting Reserve=\"-5\""},
      {"Reserve=ten\n", "The setting Reserve=\"ten\""},
      {"Reserve=2.5\n", "The setting Reserve=\"2.5\""},
      {"Reserve=96\n", "leaves nothing of the "},
  };
  for (const auto& [Reserve, Says] : Refused) {
    SCOPED_TRACE(Reserve);
    WriteSettings(Lines + Reserve);
    const stickdetail::TRun R = FillWith(Settings);
    EXPECT_EQ(ExitCodeOf(R), 1) << stickdetail::Failure("trovamel", R);
    EXPECT_NE(R.Errors.find(Says), std::string::npos) << R.Errors;
    EXPECT_NE(R.Errors.find("nothing was deleted"), std::string::npos) << R.Errors;
    EXPECT_TRUE(fs::exists(Target / "old.mp3")) << "refused after the clearing";
  }
  // The room itself is named where the reserve leaves nothing of it.
  WriteSettings(Lines + "Reserve=96\n");
  EXPECT_NE(FillWith(Settings).Errors.find(" MiB of room on F: after the clearing"), std::string::npos);

  WriteSettings(Lines + "Reserve=20\n");
  const stickdetail::TRun Planned = FillWith(Settings, {"--dry-run"});
  ASSERT_EQ(ExitCodeOf(Planned), 0) << stickdetail::Failure("trovamel", Planned) << Planned.Errors;
  double BudgetMiB = 0;
  const std::size_t At = Planned.Output.find("Budget: ");
  ASSERT_NE(At, std::string::npos) << Planned.Output;
  std::sscanf(Planned.Output.c_str() + At, "Budget: %lf MiB", &BudgetMiB);
  // What is free and what the clearing frees, less the reserve: a little under 96 - 20 MiB.
  EXPECT_GT(BudgetMiB, 60.0) << Planned.Output;
  EXPECT_LT(BudgetMiB, 76.0) << Planned.Output;

  const stickdetail::TRun Filled = FillWith(Settings);
  ASSERT_EQ(ExitCodeOf(Filled), 0) << stickdetail::Failure("trovamel", Filled) << Filled.Errors;
  EXPECT_FALSE(fs::exists(Target / "old.mp3"));
  const std::int64_t Free = static_cast<std::int64_t>(fs::space(Target).available);
  EXPECT_GE(Free, 20 << 20) << "the reserve was filled";
  EXPECT_LT(Free, (20 << 20) + Largest) << "room for another candidate was left";

  // In a TargetFolder the room is still the stick's: the user's file outside it stays, and the fill
  // keeps the reserve free.
  for (const auto& E : fs::directory_iterator(Target))
    fs::remove_all(E.path());
  WriteFile(Target / "old.mp3", std::string(3 << 20, 'o'));
  WriteSettings(Lines + "Reserve=20\nTargetFolder=Music\nClear=own\n");
  const stickdetail::TRun InFolder = FillWith(Settings);
  ASSERT_EQ(ExitCodeOf(InFolder), 0) << stickdetail::Failure("trovamel", InFolder) << InFolder.Errors;
  EXPECT_EQ(fs::file_size(Target / "old.mp3"), 3u << 20);
  EXPECT_FALSE(fs::is_empty(Target / "Music"));
  const std::int64_t FreeThen = static_cast<std::int64_t>(fs::space(Target).available);
  EXPECT_GE(FreeThen, 20 << 20) << "the reserve was filled";
  EXPECT_LT(FreeThen, (20 << 20) + Largest) << "room for another candidate was left";
}

// A Size beyond what the stick holds fills it to the last cluster, as before, and says so with both
// figures, in the dry run and in the fill.
TEST_F(StickBudgetLongTest, ASizeBeyondTheRoomWarnsWithBothFigures) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, Root / "stick.img", Target, 64);
  MakeLargeSources(Source, 10);
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=2000\nExt0=mp3\n");
  for (const bool DryRun : {true, false}) {
    SCOPED_TRACE(DryRun ? "dry run" : "fill");
    const stickdetail::TRun R =
        FillWith(Settings, DryRun ? std::vector<std::string>{"--dry-run"} : std::vector<std::string>{});
    EXPECT_EQ(ExitCodeOf(R), 0) << stickdetail::Failure("trovamel", R) << R.Errors;
    const std::size_t At = R.Errors.find("Size=\"2000\"");
    ASSERT_NE(At, std::string::npos) << R.Errors;
    double Asked = 0, Room = 0;
    const std::string Rest = R.Errors.substr(R.Errors.find(" is ", At));
    ASSERT_EQ(std::sscanf(Rest.c_str(), " is %lf MiB, more than the %lf MiB of room on F:", &Asked, &Room), 2)
        << R.Errors;
    EXPECT_EQ(Asked, 2000.0);
    EXPECT_GT(Room, 50.0);
    EXPECT_LT(Room, 64.0);
  }
}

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

// A test program killed with its stick mounted runs no destructor: the next one to make a stick
// sweeps the mount, its daemon and the loop device away.
TEST(StickFixtureLongTest, WhatAKilledTestProgramLeftIsSweptAway) {
  for (TStickKind Kind : {TStickKind::Fat32, TStickKind::Ext4}) {
    SCOPED_TRACE(StickKindName(Kind));
    TTempDir Dir;
    const std::string Image = Dir / "stick.img", Point = Dir / "stick";
    int Pipe[2];
    ASSERT_EQ(pipe(Pipe), 0);
    const pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
      close(Pipe[0]);
      // Leaked on purpose: the program dies with its stick as a killed test would.
      auto* Stick = new TStick;
      const char Made = Stick->Make(Kind, Image, Point, 40).empty() ? 'y' : 'n';
      (void)!write(Pipe[1], &Made, 1);
      kill(getpid(), SIGKILL);
    }
    close(Pipe[1]);
    char Made = 'n';
    const bool Told = read(Pipe[0], &Made, 1) == 1;
    close(Pipe[0]);
    int Status = 0;
    waitpid(Child, &Status, 0);
    if (!Told || Made != 'y') {
      if (SticksRequired()) FAIL() << "the child made no stick";
      GTEST_SKIP() << "no stick could be made here";
    }
    // Left behind, as such a program leaves it...
    // (Asked by the image: the sweep frees the device, whose number the next stick may take.)
    const auto LoopOf = [&Image] {
      for (const fs::directory_entry& Block : fs::directory_iterator("/sys/block")) {
        std::ifstream Backing(Block.path() / "loop/backing_file");
        std::string File;
        if (std::getline(Backing, File) && File == Image) return true;
      }
      return false;
    };
    ASSERT_TRUE(LoopOf());
    ASSERT_FALSE(stickdetail::MountedType(Point).empty());
    // ...and gone after the sweep, which leaves the sticks of living programs alone.
    TTempDir Other;
    TStick Living;
    MAKE_STICK_OR_SKIP(Living, TStickKind::ExFat, Other / "stick.img", Other / "stick", 16);
    stickdetail::SweepDeadSticks();
    EXPECT_TRUE(WaitUntil([&] { return !LoopOf() && stickdetail::MountedType(Point).empty(); },
                          std::chrono::seconds(5), std::chrono::milliseconds(10)))
        << "the loop device or the mount of " << Image << " is still there";
    EXPECT_FALSE(stickdetail::MountedType(Other / "stick").empty());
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

// fusefat tells no free space: Size=all has no room to fill, and says so before the clearing.
TEST_F(StickBudgetLongTest, SizeAllIsRefusedWhereTheDriverTellsNoRoom) {
  MAKE_STICK_OR_SKIP(Stick, TStickKind::Fat32, Root / "stick.img", Target, 64);
  MakeLargeSources(Source, 3);
  WriteFile(Target / "old.mp3", "old");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=ALL\nExt0=mp3\n");
  const stickdetail::TRun R = FillWith(Settings);
  EXPECT_EQ(ExitCodeOf(R), 1) << stickdetail::Failure("trovamel", R);
  EXPECT_NE(R.Errors.find("Reserve=\"0\""), std::string::npos) << R.Errors;
  EXPECT_NE(R.Errors.find("the room on F:, which cannot be read,"), std::string::npos) << R.Errors;
  EXPECT_EQ(ReadFile(Target / "old.mp3"), "old");
}

// Choosing the target: by a file system's label or UUID on real sticks, and the drive test's words
// for each way the choice can go wrong, as the window's box shows them.
#include "tests/app/AppFixture.h"
#include "tests/app/StickFixture.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "fill/DriveSettings.h"
#include "fill/DriveTest.h"
#include "fill/Unit2.h"
#include "tests/support/Child.h"

using namespace apptest;

namespace {

// Labels of this process alone: tests of other builds may make sticks at the same time.
std::string UniqueLabel(char Tag) {
  return std::string(1, Tag) + std::to_string(::getpid() % 1000000);
}

std::string KindName(const ::testing::TestParamInfo<TStickKind>& Info) {
  return StickKindName(Info.param);
}

class DriveChoiceTest : public AppTest {
protected:
  void TearDown() override {
    Form.reset();
    for (TStick& Stick : Sticks)
      Stick.Release();
    SetDevicePlaces(TDevicePlaces{});
    AppTest::TearDown();
  }

  void WriteDrives(const std::string& Drives, const std::string& DefaultLines) {
    WriteFile(Settings / "trovamel.ini", "[Drives]\n" + Drives + "\n[Default]\n" + DefaultLines);
  }

  // Runs once and gives the one box the run showed.
  RecordedBox RunForBox() {
    RunOnce();
    auto Shown = TakeBoxes();
    EXPECT_EQ(Shown.size(), 1u);
    return Shown.empty() ? RecordedBox{} : Shown[0];
  }

  std::string Ini() const { return (Settings / "trovamel.ini").string(); }
  std::string Fill() const { return "Directory=" + Source.string() + "\nLetter=F\nSize=10\nExt0=mp3\n"; }

  TStick Sticks[2];
};

class DriveChoiceLongTest : public DriveChoiceTest, public ::testing::WithParamInterface<TStickKind> {};

} // namespace

TEST_P(DriveChoiceLongTest, ALabelOrUuidFollowsTheStickToItsNextMountFolder) {
  const std::string Label = UniqueLabel('P');
  MAKE_STICK_OR_SKIP(Sticks[0], GetParam(), Root / "a.img", Root / "media" / Label, 40,
                     TStickNames{Label, "1234ABCD"});
  WriteFile(Source / "song.mp3", "la");
  // Columns: the [Drives] line; the label also quoted, as blkid prints it.
  std::vector<std::string> Lines{"F=LABEL=" + Label, "F=label=\"" + Label + "\""};
  if (GetParam() != TStickKind::ExFat) Lines.push_back("F=UUID=1234-abcd");
  int Moves = 0;
  for (const std::string& Line : Lines) {
    SCOPED_TRACE(Line);
    // The folder is taken: the stick mounts at the next one, and the same line still finds it.
    const fs::path Folder = Root / "media" / (Label + std::to_string(++Moves));
    ASSERT_EQ(Sticks[0].MoveTo(Folder), "");
    WriteDrives(Line, Fill());
    RunOnce();
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(Form->Worker()->Outcome(), TRunOutcome::Filled);
    EXPECT_EQ(ReadFile(Folder / "song.mp3"), "la");
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DriveChoiceLongTest, ::testing::Values(TStickKind::ExFat, TStickKind::Fat32),
                         KindName);

TEST_F(DriveChoiceTest, ALabelInAnotherCaseIsAnotherStickAndIsLeftAlone) {
  // Labels of this process, with a blank, in two cases.
  const std::string Upper = "CAR " + std::to_string(::getpid() % 1000000), Lower = AsciiLowercased(Upper);
  MAKE_STICK_OR_SKIP(Sticks[0], TStickKind::ExFat, Root / "a.img", Root / "upper", 16,
                     TStickNames{Upper, ""});
  MAKE_STICK_OR_SKIP(Sticks[1], TStickKind::ExFat, Root / "b.img", Root / "lower", 16,
                     TStickNames{Lower, ""});
  WriteFile(Root / "lower" / "precious user song.mp3", "precious");
  WriteFile(Source / "song.mp3", "la");
  // The stick the settings name is not plugged in; the other one is.
  ASSERT_TRUE(Sticks[0].Unmount());
  const auto FillFromTheCommandLine = [&] {
    return stickdetail::Run(TROVAMEL_BINARY, {TROVAMEL_BINARY, "--fill", "--settings", Ini()},
                            std::chrono::seconds(120));
  };
  WriteDrives("F=LABEL=" + Upper, Fill());
  const stickdetail::TRun Refused = FillFromTheCommandLine();
  ASSERT_TRUE(Refused.Ended) << Refused.Errors;
  EXPECT_TRUE(WIFEXITED(Refused.Status) && WEXITSTATUS(Refused.Status) == 3) << Refused.Status;
  EXPECT_EQ(Refused.Errors.rfind("trovamel: Pas de disque dans le lecteur \nDrive F: is LABEL=" + Upper +
                                     " in " + Ini() + ", but no file system mounted now has the label " +
                                     Upper + "; one has " + Lower +
                                     ": write the label exactly as `trovamel --list-drives` prints it.",
                                 0),
            0u)
      << Refused.Errors;
  ASSERT_EQ(Sticks[1].Remount(), "");
  EXPECT_EQ(ReadFile(Root / "lower" / "precious user song.mp3"), "precious");

  // Both plugged in, and the label quoted as blkid prints it: the fill goes to its own stick alone.
  ASSERT_EQ(Sticks[0].Remount(), "");
  WriteDrives("F=LABEL=\"" + Upper + "\"", Fill());
  const stickdetail::TRun Filled = FillFromTheCommandLine();
  EXPECT_TRUE(stickdetail::Succeeded(Filled)) << Filled.Errors;
  ASSERT_EQ(Sticks[0].Remount(), "");
  ASSERT_EQ(Sticks[1].Remount(), "");
  EXPECT_EQ(ReadFile(Root / "upper" / "song.mp3"), "la");
  EXPECT_EQ(ReadFile(Root / "lower" / "precious user song.mp3"), "precious");
  EXPECT_FALSE(fs::exists(Root / "lower" / "song.mp3"));
}

TEST_F(DriveChoiceTest, TwoSticksWithOneLabelAreRefusedNamingBoth) {
  const std::string Label = UniqueLabel('T');
  MAKE_STICK_OR_SKIP(Sticks[0], TStickKind::ExFat, Root / "a.img", Root / "one", 16, TStickNames{Label, ""});
  MAKE_STICK_OR_SKIP(Sticks[1], TStickKind::Fat32, Root / "b.img", Root / "two", 40, TStickNames{Label, ""});
  WriteFile(Root / "one" / "old.mp3", "old");
  WriteFile(Root / "two" / "old.mp3", "old");
  WriteFile(Source / "song.mp3", "la");
  WriteDrives("F=LABEL=" + Label, Fill());
  const RecordedBox Box = RunForBox();
  EXPECT_EQ(Box.Text, "Pas de disque dans le lecteur ");
  EXPECT_EQ(Box.Caption, "Erreur");
  EXPECT_EQ(Box.Flags, MB_OK);
  EXPECT_NE(Box.Detail.find((Root / "one").string()), std::string::npos) << Box.Detail;
  EXPECT_NE(Box.Detail.find((Root / "two").string()), std::string::npos) << Box.Detail;
  EXPECT_NE(Box.Detail.find("UUID"), std::string::npos) << Box.Detail;
  EXPECT_EQ(Form->Worker()->Outcome(), TRunOutcome::Failed);
  // Refused before the clearing.
  EXPECT_EQ(ReadFile(Root / "one" / "old.mp3"), "old");
  EXPECT_EQ(ReadFile(Root / "two" / "old.mp3"), "old");
}

TEST_F(DriveChoiceTest, AnAbsentLabelNamesTheMountedOnesAndTheRemovableDrivesWithTheirLines) {
  const std::string Label = UniqueLabel('R');
  MAKE_STICK_OR_SKIP(Sticks[0], TStickKind::Fat32, Root / "a.img", Root / "stick", 40,
                     TStickNames{Label, "0BADF00D"});
  WriteDrives("F=LABEL=NOSUCH", Fill());
  RecordedBox Box = RunForBox();
  EXPECT_EQ(Box.Text, "Pas de disque dans le lecteur ");
  EXPECT_EQ(Form->Worker()->Outcome(), TRunOutcome::MissingDisk);
  EXPECT_EQ(Box.Detail.find("Drive F: is LABEL=NOSUCH in " + Ini() +
                            ", but no file system mounted now has the "
                            "label NOSUCH; labels mounted: "),
            0u)
      << Box.Detail;
  EXPECT_NE(Box.Detail.find(Label), std::string::npos) << Box.Detail;
  // A loop device is no removable drive, so it is not offered.
  EXPECT_EQ(Box.Detail.find("Removable drives"), std::string::npos) << Box.Detail;

  // The same stick seen as USB media: sysfs says its disk is removable.
  struct stat Node;
  ASSERT_EQ(::stat(Sticks[0].Device().c_str(), &Node), 0);
  const fs::path Sys = Root / "sys";
  const std::string Name = fs::path(Sticks[0].Device()).filename().string();
  fs::create_directories(Sys / "dev" / "block");
  fs::create_directories(Sys / "devices" / "virtual" / "block" / Name);
  WriteFile(Sys / "devices" / "virtual" / "block" / Name / "removable", "1\n");
  fs::create_directory_symlink(
      Sys / "devices" / "virtual" / "block" / Name,
      Sys / "dev" / "block" /
          (std::to_string(major(Node.st_rdev)) + ":" + std::to_string(minor(Node.st_rdev))));
  SetDevicePlaces(TDevicePlaces{"/dev/disk", Sys.string()});
  Box = RunForBox();
  EXPECT_EQ(Box.Text, "Pas de disque dans le lecteur ");
  EXPECT_NE(Box.Detail.find("\nRemovable drives mounted now:\n" + (Root / "stick").string() + " (" + Label +
                            "): F=LABEL=" + Label),
            std::string::npos)
      << Box.Detail;
}

TEST_F(DriveChoiceTest, EachMistakeOfTheDriveChoiceIsNamed) {
  const fs::path Missing = Root / "nowhere";
  // A mount folder of removable media with nothing mounted on it: the unplugged stick.
  const fs::path Unplugged = "/mnt/trovamel-unplugged-" + std::to_string(::getpid());
  std::error_code Error;
  const bool HaveUnplugged = fs::create_directory(Unplugged, Error);
  struct TRemove {
    fs::path Folder;
    ~TRemove() {
      std::error_code Ignored;
      fs::remove(Folder, Ignored);
    }
  } RemoveUnplugged{HaveUnplugged ? Unplugged : fs::path()};
  const std::string Dir = "Directory=" + Source.string() + "\nSize=10\nExt0=mp3\n";
  const std::string Drives = "F=" + Target.string() + "\nG=" + Missing.string();
  struct Row {
    std::string Drives, Letter;
    TRunOutcome Outcome;
    std::string Detail; // how the detail begins
  };
  std::vector<Row> Rows = {
      {Drives, "Q", TRunOutcome::Failed, "Drive Q: is not in [Drives] of " + Ini() + "; it names F:, G:."},
      {"", "F", TRunOutcome::Failed,
       "Drive F: is not in [Drives] of " + Ini() + "; that section names no drive."},
      {"F=", "F", TRunOutcome::Failed, "Drive F: has no folder in [Drives] of " + Ini() + "."},
      {Drives, "", TRunOutcome::Failed, "The setting Letter in " + Ini() + " is empty"},
      {Drives, "FF", TRunOutcome::Failed,
       "The setting Letter=\"FF\" in " + Ini() + " is not one drive letter."},
      {Drives, "1", TRunOutcome::Failed,
       "The setting Letter=\"1\" in " + Ini() + " is not one drive letter."},
      {Drives, "F::", TRunOutcome::Failed,
       "The setting Letter=\"F::\" in " + Ini() + " is not one drive letter."},
      {Drives, "G", TRunOutcome::MissingDisk, "Drive G: is " + Missing.string() + ", which does not exist."},
  };
  if (HaveUnplugged)
    Rows.push_back({"F=" + Unplugged.string(), "F", TRunOutcome::MissingDisk,
                    "Drive F: is " + Unplugged.string() + ", a folder with nothing mounted on it"});
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Drives + " / Letter=" + R.Letter);
    WriteDrives(R.Drives, Dir + "Letter=" + R.Letter + "\n");
    const RecordedBox Box = RunForBox();
    EXPECT_EQ(Box.Text, "Pas de disque dans le lecteur ");
    EXPECT_EQ(Box.Caption, "Erreur");
    EXPECT_EQ(Box.Detail.rfind(R.Detail, 0), 0u) << Box.Detail;
    EXPECT_EQ(Form->Worker()->Outcome(), R.Outcome);
  }
  if (!HaveUnplugged) GTEST_SKIP() << "cannot make a folder in /mnt: the unplugged stick was not tried";
}

TEST_F(DriveChoiceTest, ALetterWithItsColonIsThatLetter) {
  WriteFile(Source / "song.mp3", "la");
  WriteDrives("f=" + Target.string(), "Directory=" + Source.string() + "\nLetter=F:\nSize=10\nExt0=mp3\n");
  RunOnce();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(ReadFile(Target / "song.mp3"), "la");
  // The colon does not let a relative folder through.
  WriteDrives("F=stick", "Directory=" + Source.string() + "\nLetter=F:\nSize=10\nExt0=mp3\n");
  const RecordedBox Box = RunForBox();
  EXPECT_NE(Box.Text.find("is not an absolute path"), std::string::npos) << Box.Text;
}

TEST_F(DriveChoiceTest, ABindOfTheStickIsTheSameStickAndItsWholeMountIsChosen) {
  const std::string Label = UniqueLabel('B');
  MAKE_STICK_OR_SKIP(Sticks[0], TStickKind::ExFat, Root / "a.img", Root / "a", 16, TStickNames{Label, ""});
  // Made on the stick: the file system itself holds the folder the bind shows.
  fs::create_directories(Root / "a" / "sub");
  fs::create_directories(Root / "b");
  fs::create_directories(Root / "c");
  struct TPutBack {
    fs::path Root;
    ~TPutBack() {
      // The stick goes back where its fixture unmounts it.
      ::umount2((Root / "b").c_str(), MNT_DETACH);
      if (::mount((Root / "c").c_str(), (Root / "a").c_str(), nullptr, MS_MOVE, nullptr) != 0)
        ::umount2((Root / "c").c_str(), MNT_DETACH);
    }
  } PutBack{Root};
  // A bind of a folder of the stick, then one of the whole stick, and the first mount gone: the mount
  // table names the bind of the folder first.
  ASSERT_EQ(::mount((Root / "a" / "sub").c_str(), (Root / "b").c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::mount((Root / "a").c_str(), (Root / "c").c_str(), nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(::umount2((Root / "a").c_str(), 0), 0) << std::strerror(errno);
  WriteFile(Source / "song.mp3", "la");
  WriteDrives("F=LABEL=" + Label, Fill());
  RunOnce();
  EXPECT_TRUE(TakeBoxes().empty());
  EXPECT_EQ(ReadFile(Root / "c" / "song.mp3"), "la");
  EXPECT_FALSE(fs::exists(Root / "c" / "sub" / "song.mp3"));
}

TEST_F(DriveChoiceTest, AFuseMountThatHidesItsDeviceIsNamedAsOneNoLabelFinds) {
  MAKE_STICK_OR_SKIP(Sticks[0], TStickKind::Fat32, Root / "a.img", Root / "a", 40,
                     TStickNames{UniqueLabel('H'), ""});
  // The same device again, read only, mounted as fusefat does by default: its source is "fusefat".
  const fs::path Hidden = Root / "hidden";
  fs::create_directories(Hidden);
  const auto Mounted = stickdetail::Run(stickdetail::FindProgram("fusefat"),
                                        {"fusefat", "-o", "ro", Sticks[0].Device(), Hidden.string()},
                                        std::chrono::seconds(30));
  ASSERT_TRUE(stickdetail::Succeeded(Mounted)) << stickdetail::Failure("fusefat", Mounted);
  struct TUnmount {
    fs::path Folder;
    ~TUnmount() { stickdetail::UnmountWithin(Folder.string(), MNT_DETACH, std::chrono::seconds(10)); }
  } Unmount{Hidden};
  ASSERT_TRUE(WaitUntil([&] { return stickdetail::MountedType(Hidden.string()) == "fuse.fusefat"; },
                        std::chrono::seconds(5)));
  WriteDrives("F=LABEL=NOSUCH", Fill());
  const RecordedBox Box = RunForBox();
  EXPECT_EQ(Form->Worker()->Outcome(), TRunOutcome::MissingDisk);
  EXPECT_NE(Box.Detail.find("A FUSE file system mounted without its device cannot be found by label ("),
            std::string::npos)
      << Box.Detail;
  EXPECT_NE(Box.Detail.find(Hidden.string()), std::string::npos) << Box.Detail;
  // The stick mounted with its device is no such mount.
  for (const char* After : {",", ";"})
    EXPECT_EQ(Box.Detail.find((Root / "a").string() + After), std::string::npos) << Box.Detail;
}

TEST_F(DriveChoiceTest, WhereADeviceCannotBeReadItsLabelIsSaidToBeUnknown) {
  const std::string Label = UniqueLabel('U');
  MAKE_STICK_OR_SKIP(Sticks[0], TStickKind::Fat32, Root / "a.img", Root / "a", 40, TStickNames{Label, ""});
  const std::map<char, std::string> Drives{{'F', "LABEL=" + Label}};
  // Root reads the device: the label is found, as a run maps it.
  MapDrive('F', DriveFolderOf("LABEL=" + Label));
  EXPECT_EQ(DriveFolder('F'), (Root / "a").string());
  EXPECT_TRUE(TestDrive("F", Drives, "trovamel.ini").Ready());
  EXPECT_NE(TestDrive("G", {{'G', "LABEL=" + Label + "X"}}, "trovamel.ini").Detail.find(Label),
            std::string::npos);
  // Another user reads neither the loop device nor udev's links, which this machine lacks.
  const TChildOutcome Child = RunInChild(
      [&](std::string& Output) {
        Output = TestDrive("F", Drives, "trovamel.ini").Detail;
        return ChildOk;
      },
      TChildUser::Nobody);
  if (Child.ExitCode == ChildSkip) GTEST_SKIP() << "cannot run as another user here";
  ASSERT_EQ(Child.ExitCode, ChildOk) << Child;
  EXPECT_NE(Child.Output.find("The file systems at "), std::string::npos) << Child.Output;
  EXPECT_NE(Child.Output.find((Root / "a").string()), std::string::npos) << Child.Output;
  EXPECT_NE(Child.Output.find("cannot be told here"), std::string::npos) << Child.Output;
}

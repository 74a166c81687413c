// The drive map: translation both ways, the case-insensitive fallback, full paths and drive readiness.
#include "platform/Drives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/Errors.h"
#include "platform/Files.h"
#include "platform/MountPlaces.h"
#include "platform/Volumes.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

class DrivesTest : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_FALSE(Temp.Path().empty()); }
  void TearDown() override { ResetDriveMap(); }

  TTempDir Temp;
};

TEST_F(DrivesTest, TranslatesBothWays) {
  MapDrive('f', Temp.Path() + "/");
  MapDrive('G', Temp / "a");
  EXPECT_EQ(DriveFolder('F'), Temp.Path());

  // Columns: Windows path, host path relative to the temporary folder ("" = the folder itself).
  const std::pair<std::string, std::string> BothWays[] = {
      {"F:\\", ""},      {"F:\\x\\y.mp3", "/x/y.mp3"}, {"F:\\x\\", "/x/"}, {"G:\\x", "/a/x"},
      {"F:\\ab", "/ab"}, // /tmp/ab is not under /tmp/a
      {"G:\\", "/a"},
  };
  for (const auto& [Windows, Host] : BothWays) {
    SCOPED_TRACE(Windows);
    const std::string Expected = Temp.Path() + Host;
    EXPECT_EQ(ToHostPath(Windows), Expected);
    EXPECT_EQ(ToWindowsPath(Temp.Path() + Host), Windows);
  }

  // Columns: Windows path, host path relative to the temporary folder; one way only.
  const std::pair<std::string, std::string> ToHost[] = {
      {"f:/x/y", "/x/y"},
      {"F:", ""},
      {"F:x", "/x"},
      {"F:\\..\\..\\etc", "/etc"}, // ".." stays inside the drive's folder
      {"F:\\x\\.\\..\\y", "/y"},
      {"F:\\x/y\\\\z\\", "/x/y/z/"}, // either separator, doubled ones counted once
  };
  for (const auto& [Windows, Host] : ToHost) {
    SCOPED_TRACE(Windows);
    EXPECT_EQ(ToHostPath(Windows), Temp.Path() + Host);
  }

  // Columns: host path relative to the temporary folder, Windows path; names that only look like
  // "." or ".." stay, the rest is tidied.
  const std::pair<std::string, std::string> ToWindows[] = {
      {"/x//y", "F:\\x\\y"},           {"/x/./y/", "F:\\x\\y\\"},       {"/x/../ab", "F:\\ab"},
      {"/x/.h/..y", "F:\\x\\.h\\..y"}, {"/x/.../y.", "F:\\x\\...\\y."},
  };
  for (const auto& [Host, Windows] : ToWindows) {
    SCOPED_TRACE(Host);
    EXPECT_EQ(ToWindowsPath(Temp.Path() + Host), Windows);
  }

  EXPECT_EQ(ToHostPath("Z:\\usr\\bin"), "/usr/bin");
  EXPECT_EQ(ToWindowsPath("/usr/bin"), "Z:\\usr\\bin");
  EXPECT_EQ(ToWindowsPath("/"), "Z:\\");
  EXPECT_EQ(ToWindowsPath("/tmp/a\\b"), ""); // no Windows form
  // A host path stands for itself: its "\" is part of a name, ".." takes a whole one.
  EXPECT_EQ(ToHostPath(Temp.Path() + "/x\\y/../a\\b/"), Temp.Path() + "/a\\b/");
  EXPECT_EQ(ToHostPathToCreate(Temp.Path() + "/a\\b"), Temp.Path() + "/a\\b");
}

TEST_F(DrivesTest, PathsThatLeadNowhere) {
  MapDrive('F', Temp.Path());
  for (const char* Path : {"Q:\\x", "\\\\srv\\share\\x", "//srv/share/x", "x\\y", "\\x", "", "1:\\x"}) {
    SCOPED_TRACE(Path);
    EXPECT_EQ(ToHostPath(Path), "");
  }
  MapDrive('F', "");
  EXPECT_EQ(ToHostPath("F:\\x"), "");
  EXPECT_EQ(DriveFolder('F'), "");
}

TEST_F(DrivesTest, ZIsFixedAndResetRestoresTheDefault) {
  MapDrive('Z', Temp.Path());
  MapDrive('z', "");
  EXPECT_EQ(DriveFolder('Z'), "/");
  MapDrive('C', Temp.Path());
  ResetDriveMap();
  EXPECT_EQ(DriveFolder('C'), "");
  EXPECT_EQ(DriveFolder('z'), "/");
  EXPECT_EQ(DriveFolder('?'), "");
}

TEST_F(DrivesTest, MatchesNamesIgnoringCaseWhereTheExactNameIsMissing) {
  fs::create_directories(Temp / "Music/Album");
  WriteFile(Temp / "Music/Album/Song.MP3", "x");
  fs::create_directories(Temp / "\xC3\x89t\xC3\xA9"); // "Été": only a-z ignore case
  MapDrive('F', Temp.Path());

  // Columns: Windows path, expected host path relative to the temporary folder.
  const std::pair<const char*, const char*> Cases[] = {
      {"F:\\music\\ALBUM\\song.mp3", "/Music/Album/Song.MP3"},
      {"F:\\MUSIC\\Album\\new.mp3", "/Music/Album/new.mp3"}, // missing: kept as written
      {"F:\\music\\NoSuch\\Deeper\\x", "/Music/NoSuch/Deeper/x"},
      {"F:\\music\\..\\MUSIC\\album\\", "/Music/Album/"},
      {"F:\\\xC3\xA9t\xC3\xA9", "/\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [Windows, Host] : Cases) {
    SCOPED_TRACE(Windows);
    EXPECT_EQ(ToHostPath(Windows), Temp.Path() + Host);
  }
}

TEST_F(DrivesTest, OfSeveralCaseVariantsTheFirstInSortedOrderWins) {
  // Every spelling of "abcd" but the one asked for. Those the folder lists before the smallest are
  // removed until the folder's own order would give a different answer than the sorted order.
  fs::create_directories(Temp / "v");
  std::set<std::string> Variants;
  for (int Bits = 0; Bits < 16; ++Bits) {
    std::string Name = "abcd";
    for (int I = 0; I < 4; ++I)
      if (Bits & (1 << I)) Name[I] = static_cast<char>(Name[I] - 'a' + 'A');
    if (Name == "abcD") continue;
    Variants.insert(Name);
    WriteFile(Temp / ("v/" + Name), Name);
  }
  for (;;) {
    ASSERT_GE(Variants.size(), 2u);
    const std::string First = fs::directory_iterator(Temp / "v")->path().filename();
    if (First != *Variants.begin()) break;
    fs::remove(Temp / ("v/" + First));
    Variants.erase(First);
  }
  MapDrive('F', Temp.Path());
  EXPECT_EQ(ToHostPath("F:\\v\\abcD"), Temp / ("v/" + *Variants.begin()));
  // The exact name wins over any earlier match.
  const std::string Last = *Variants.rbegin();
  EXPECT_EQ(ToHostPath("F:\\V\\" + Last), Temp / ("v/" + Last));
}

TEST_F(DrivesTest, ANameToCreateIsTakenAsWrittenAndTheTargetJudgesIt) {
  fs::create_directories(Temp / "Music");
  WriteFile(Temp / "Music/A.MP3", "upper");
  if (fs::exists(Temp / "music/a.mp3")) GTEST_SKIP() << "the temporary folder ignores case";
  MapDrive('F', Temp.Path());

  // Columns: Windows path, expected host path relative to the temporary folder. The folders on the
  // way still match ignoring case; the last name never does.
  const std::pair<const char*, const char*> Cases[] = {
      {"F:\\music\\a.mp3", "/Music/a.mp3"},
      {"F:\\MUSIC\\A.MP3", "/Music/A.MP3"},
      {"F:\\music\\New\\x.mp3", "/Music/New/x.mp3"},
      {"F:\\music\\sub\\", "/Music/sub/"},
      {"F:\\", ""},
  };
  for (const auto& [Windows, Host] : Cases) {
    SCOPED_TRACE(Windows);
    EXPECT_EQ(ToHostPathToCreate(Windows), Temp.Path() + Host);
  }
  EXPECT_EQ(ToHostPathToCreate("Q:\\x"), "");
  // Reading still finds the other spelling.
  EXPECT_EQ(ToHostPath("F:\\music\\a.mp3"), Temp / "Music/A.MP3");

  // A case-sensitive folder holds both names, exclusive or not; the first file is left alone.
  for (const bool Exclusive : {true, false}) {
    SCOPED_TRACE(Exclusive ? "exclusive" : "truncating");
    TSysError Error = OwnError(-1);
    TFile File = TFile::Create("F:\\music\\a.mp3", Exclusive, Error);
    ASSERT_EQ(Error, WinError::Success);
    std::size_t Done = 0;
    EXPECT_EQ(File.Write("lower", 5, Done), WinError::Success);
    EXPECT_EQ(File.Close(), WinError::Success);
    EXPECT_EQ(ReadFile(Temp / "Music/a.mp3"), "lower");
    EXPECT_EQ(ReadFile(Temp / "Music/A.MP3"), "upper");
    fs::remove(Temp / "Music/a.mp3");
  }
  // The exact name stays taken.
  TSysError Error = OwnError(-1);
  EXPECT_FALSE(TFile::Create("F:\\music\\A.MP3", true, Error).IsOpen());
  EXPECT_EQ(Error, WinError::FileExists);
}

TEST_F(DrivesTest, ExpandsAgainstTheProcessFolder) {
  fs::create_directories(Temp / "sub");
  MapDrive('F', Temp.Path());
  const fs::path Before = fs::current_path();
  fs::current_path(Temp / "sub");

  EXPECT_EQ(GetCurrentDir(), "F:\\sub");
  const std::pair<std::string, std::string> Cases[] = {
      {"a\\..\\b", "F:\\sub\\b"},
      {".", "F:\\sub"},
      {"\\x", "F:\\x"},
      {"D:\\a\\.\\b", "D:\\a\\b"},
      {"/usr/lib/", "Z:\\usr\\lib\\"},
      {Temp.Path() + "/sub/../x", "F:\\x"},
      // A "\" in a host name: no Windows form, so the full host path, never another file's.
      {Temp.Path() + "/a\\b/../c\\d/", Temp.Path() + "/c\\d/"},
      // ...unless its ".." took that name away: then the Windows form, as for any host path.
      {Temp.Path() + "/a\\b/../x", "F:\\x"},
      {"/t:\\x/../usr/lib/", "Z:\\usr\\lib\\"},
  };
  for (const auto& [Path, Expected] : Cases) {
    SCOPED_TRACE(Path);
    EXPECT_EQ(ExpandFileName(Path), Expected);
  }
  fs::current_path(Before);
}

TEST_F(DrivesTest, ExecutablePathIsThisProgram) {
  const std::string Exe = ExecutablePath();
  EXPECT_EQ(Exe.substr(0, 3), "Z:\\");
  EXPECT_TRUE(Exe.ends_with("\\trovamel_platform_tests")) << Exe;
  EXPECT_TRUE(FileExists(Exe));
}

TEST_F(DrivesTest, DriveReadiness) {
  fs::create_directories(Temp / "stick");
  WriteFile(Temp / "file", "x");
  MapDrive('F', Temp / "stick");
  MapDrive('G', Temp / "gone");
  MapDrive('H', Temp / "file");
  // Columns: root path, ready.
  const std::pair<const char*, bool> Cases[] = {
      {"F:", true},  {"f:\\", true}, {"F:/", true}, {"F:\\sub", false}, {"Z:\\", true},
      {"G:", false}, {"H:", false},  {"Q:", false}, {"", false},
  };
  for (const auto& [Root, Ready] : Cases) {
    SCOPED_TRACE(Root);
    EXPECT_EQ(DriveReady(Root), Ready);
  }
}

TEST_F(DrivesTest, MountFoldersAreReadyOnlyWithAFileSystemOnThem) {
  // A fake system root: empty mount folders, as left behind by unplugged sticks, and ordinary folders.
  for (const char* Folder :
       {"media/PLAYER", "media/ann/PLAYER", "run/media/ann/STICK", "mnt/stick", "media/ann/PLAYER/deeper",
        "mnt/probe/Music", "music", "run/media/ann", "run/other"})
    fs::create_directories(Temp / Folder);
  fs::create_directory_symlink(Temp / "media/ann/PLAYER", Temp / "link-to-stick");
  fs::create_directory_symlink(Temp / "mnt/probe", Temp / "music/link-below");
  // Columns: folder relative to the fake root, ready.
  const std::pair<const char*, bool> Cases[] = {
      {"media/PLAYER", false},
      {"media/ann", false},
      {"media/ann/PLAYER", false},
      {"mnt/stick", false},
      {"run/media/ann/STICK", false},
      {"link-to-stick", false},
      {"run/media/ann", false},
      // Below an empty mount folder is on the disk beneath it too.
      {"media/ann/PLAYER/deeper", false},
      {"mnt/probe/Music", false},
      {"music/link-below/Music", false},
      {"music", true},
      {"run/other", true},
  };
  for (const auto& [Folder, Ready] : Cases) {
    SCOPED_TRACE(Folder);
    EXPECT_EQ(DriveFolderReady(Temp / Folder, Temp.Path()), Ready);
  }

  // A mount folder that does carry a file system: a fake "mnt" that is the real root, with one of
  // its memory file systems mounted, and a folder below it.
  fs::create_directory_symlink("/", Temp / "mnt2");
  fs::rename(Temp / "mnt", Temp / "mnt-old");
  fs::rename(Temp / "mnt2", Temp / "mnt");
  const std::uint64_t RootDevice = DeviceOfPath("Z:\\");
  for (const char* Mounted : {"dev/shm", "run", "tmp"}) {
    const std::uint64_t Device = DeviceOfPath(std::string("Z:\\") + Mounted);
    if (Device == 0 || Device == RootDevice || FileSystemType(std::string("Z:\\") + Mounted) != "tmpfs")
      continue;
    SCOPED_TRACE(Mounted);
    EXPECT_TRUE(DriveFolderReady(fs::path(Temp / "mnt") / Mounted, Temp.Path()));
    return;
  }
  GTEST_SKIP() << "no tmpfs of its own at /dev/shm, /run or /tmp here";
}

TEST_F(DrivesTest, PseudoFileSystemsAreNoDrives) {
  // Columns: folder, its type as the mount table must name it for the row to count, ready.
  struct Row {
    const char* Folder;
    const char* Type;
    bool Ready;
  };
  const Row Rows[] = {{"/proc", "proc", false},         {"/proc/self", "proc", false},
                      {"/sys", "sysfs", false},         {"/dev", "devtmpfs", false},
                      {"/dev/pts", "devpts", false},    {"/sys/fs/cgroup/unified", "cgroup2", false},
                      {"/dev/mqueue", "mqueue", false}, {"/dev/shm", "tmpfs", true}};
  int Asked = 0;
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Folder);
    if (FileSystemType(ToWindowsPath(R.Folder)) != R.Type) continue;
    ++Asked;
    EXPECT_EQ(DriveFolderReady(R.Folder, "/"), R.Ready);
    EXPECT_EQ(TargetPlaceOf(R.Folder, "/"), R.Ready ? TTargetPlace::Drive : TTargetPlace::PseudoFileSystem);
    MapDrive('F', R.Folder);
    EXPECT_EQ(DriveReady("F:"), R.Ready);
  }
  if (Asked == 0) GTEST_SKIP() << "none of these file systems is mounted here";
  for (const char* Type : {"proc", "sysfs", "cgroup2", "binfmt_misc", "efivarfs", "autofs"})
    EXPECT_TRUE(IsPseudoFileSystem(Type)) << Type;
  for (const char* Type : {"tmpfs", "ext4", "vfat", "fuseblk", "fuse.fusefat", "", "procfs"})
    EXPECT_FALSE(IsPseudoFileSystem(Type)) << Type;
}

TEST_F(DrivesTest, ADesktopMountsAStickOneNameBelowTheUsersFolder) {
  // Columns: the mount point, a desktop's folder for a stick.
  const std::pair<const char*, bool> Cases[] = {
      {"/media/ann/PLAYER", true},    {"/run/media/ann/MY STICK", true}, {"/media/ann", false},
      {"/media/PLAYER", false},       {"/media/ann/PLAYER/sub", false},  {"/media/ann/", false},
      {"/media//PLAYER", false},      {"/mnt/ann/PLAYER", false},        {"/run/media/ann", false},
      {"/home/ann/media/x/y", false}, {"/mediax/ann/PLAYER", false},     {"/", false},
  };
  for (const auto& [Point, Desktop] : Cases)
    EXPECT_EQ(IsDesktopMediaFolder(Point), Desktop) << Point;
}

TEST_F(DrivesTest, AFileSystemMountedOnAMountPlaceHoldsThePlace) {
  // Columns: the mount point, a mount place itself.
  const std::pair<const char*, bool> Cases[] = {
      {"/mnt", true},
      {"/media", true},
      {"/run/media/ann", true},
      {"/mnt/", true},
      {"/mnt/stick", false},
      {"/media/ann", false},
      {"/media/ann/PLAYER", false},
      {"/run/media", false},
      {"/run/media/ann/X", false},
      {"/", false},
      {"/mntx", false},
  };
  for (const auto& [Point, Place] : Cases)
    EXPECT_EQ(IsMountPlace(Point), Place) << Point;
}

TEST_F(DrivesTest, DeviceOfPathUsesTheNearestFolderThatExists) {
  MapDrive('F', Temp.Path());
  MapDrive('G', Temp / "gone");
  const std::uint64_t Device = DeviceOfPath("F:\\");
  EXPECT_NE(Device, 0u);
  EXPECT_EQ(DeviceOfPath("F:\\not\\yet\\made.mp3"), Device);
  EXPECT_EQ(DeviceOfPath("G:\\x"), 0u); // the drive's own folder is missing
  EXPECT_EQ(DeviceOfPath("Q:\\x"), 0u);
}

TEST_F(DrivesTest, MapIsSafeFromManyThreads) {
  const std::string ZForm = ToWindowsPath(Temp / "x");
  std::atomic<bool> Stop{false};
  std::atomic<int> Bad{0};
  std::vector<std::thread> Readers;
  for (int I = 0; I < 3; ++I)
    Readers.emplace_back([&] {
      while (!Stop) {
        const std::string W = ToWindowsPath(Temp / "x");
        // Either F: holds the folder at this moment, or only Z: does.
        if (W != "F:\\x" && W != ZForm) ++Bad;
      }
    });
  for (int I = 0; I < 2000; ++I)
    MapDrive('F', I % 2 ? Temp.Path() : std::string());
  Stop = true;
  for (std::thread& T : Readers)
    T.join();
  EXPECT_EQ(Bad, 0);
}

} // namespace

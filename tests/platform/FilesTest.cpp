// Files by Windows path: create, read and write, sizes past 4 GiB, identity, and the error numbers.
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/Drives.h"
#include "platform/Errors.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Gives each test its own temporary folder mapped as drive F, so "F:\\x" and Temp / "x" name the
// same file. The tests mostly act through the Windows path and check through the host path, or the
// other way round, so a mistake in the path mapping cannot hide itself.
class FilesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with F mapped to
    // an empty path.
    ASSERT_FALSE(Temp.Path().empty());
    MapDrive('F', Temp.Path());
  }
  // The drive map is not a member of the fixture and outlives it. Without the reset, F, and the G
  // that one test adds, would still be mapped when the next test starts.
  void TearDown() override { ResetDriveMap(); }

  TTempDir Temp;
};

TEST_F(FilesTest, CreateExclusiveRefusesATakenName) {
  // Starts as something other than Success, so the check below fails if Create leaves it
  // untouched.
  TSysError Error = OwnError(-1);
  TFile File = TFile::Create("F:\\a.bin", true, Error);
  ASSERT_EQ(Error, WinError::Success);
  ASSERT_TRUE(File.IsOpen());
  std::size_t Done = 0;
  EXPECT_EQ(File.Write("hello", 5, Done), WinError::Success);
  EXPECT_EQ(Done, 5u);
  EXPECT_EQ(File.Close(), WinError::Success);
  EXPECT_FALSE(File.IsOpen());

  TFile Again = TFile::Create("F:\\a.bin", true, Error);
  EXPECT_EQ(Error, WinError::FileExists);
  EXPECT_FALSE(Again.IsOpen());
  // The refused Create must not have truncated the file before it noticed the taken name.
  EXPECT_EQ(ReadFile(Temp / "a.bin"), "hello");

  // Without Exclusive the file is truncated.
  Again = TFile::Create("F:\\a.bin", false, Error);
  ASSERT_EQ(Error, WinError::Success);
  // Starts at -1, so the 0 expected below can only come from the call.
  std::int64_t Size = -1;
  EXPECT_EQ(Again.Size(Size), WinError::Success);
  EXPECT_EQ(Size, 0);
}

TEST_F(FilesTest, NewFilesTakeModeFromTheUmask) {
  // The mask 027 takes write from the group and everything from others, so a file asked for with
  // read and write for all comes out as 0640.
  const mode_t Old = umask(027);
  TSysError Error = OwnError(-1);
  TFile File = TFile::Create("F:\\m", true, Error);
  // The umask belongs to the whole process, so it is put back before the first ASSERT, which could
  // leave the function and let the mask reach later tests.
  umask(Old);
  ASSERT_EQ(Error, WinError::Success);
  EXPECT_EQ(fs::status(Temp / "m").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(FilesTest, ReadsBackWhatWasWritten) {
  // The odd 17 bytes make the length no multiple of the 1 MiB read block below, so the end of the
  // file falls inside a block.
  std::string Data(3 * 1024 * 1024 + 17, '\0');
  // I * 131 alone repeats every 256 bytes. Adding I / 7 stretches that to 1792, which does not
  // divide 1 MiB, so a block read twice or put in the wrong place changes the contents.
  for (std::size_t I = 0; I < Data.size(); ++I)
    Data[I] = static_cast<char>(I * 131 + I / 7);
  TSysError Error = OwnError(-1);
  {
    TFile Out = TFile::Create("F:\\data", true, Error);
    ASSERT_EQ(Error, WinError::Success);
    std::size_t Done = 0;
    ASSERT_EQ(Out.Write(Data.data(), Data.size(), Done), WinError::Success);
    EXPECT_EQ(Done, Data.size());
    // Nothing is checked here; an error in getting the data out is expected from Flush, which
    // returns one.
    Out.StartWriteBack();
    EXPECT_EQ(Out.Flush(), WinError::Success);
  } // closed by its destructor

  TFile In = TFile::OpenRead("f:\\DATA", Error); // the case-insensitive fallback
  ASSERT_EQ(Error, WinError::Success);
  In.AdviseSequential();
  TFile Moved = std::move(In);
  // Looking at In after the move is intended: the handle has one owner, and the object moved from
  // must count as closed.
  EXPECT_FALSE(In.IsOpen());
  std::string Back;
  std::vector<char> Block(1 << 20);
  // A read may give fewer bytes than asked for, so only Done bytes are appended each time. Success
  // with Done at 0 is the end of the file.
  for (;;) {
    std::size_t Done = 0;
    ASSERT_EQ(Moved.Read(Block.data(), Block.size(), Done), WinError::Success);
    if (Done == 0) break;
    Back.append(Block.data(), Done);
  }
  // Compared inside EXPECT_TRUE so that a failure does not print two strings of 3 MiB.
  EXPECT_TRUE(Back == Data);
}

TEST_F(FilesTest, ADuplicateHandleOutlivesTheOriginal) {
  TSysError Error = OwnError(-1);
  TFile Original = TFile::Create("F:\\dup", true, Error);
  ASSERT_EQ(Error, WinError::Success);
  TFile Second = Original.Duplicate();
  ASSERT_TRUE(Second.IsOpen());
  std::size_t Done = 0;
  ASSERT_EQ(Original.Write("one ", 4, Done), WinError::Success);
  ASSERT_EQ(Original.Close(), WinError::Success);
  // Duplicating a closed file gives another closed one; the call has no error to return.
  EXPECT_FALSE(Original.Duplicate().IsOpen());
  // The same open file: it writes on where the first handle stopped.
  ASSERT_EQ(Second.Write("two", 3, Done), WinError::Success);
  Second.StartWriteBack();
  EXPECT_EQ(Second.Close(), WinError::Success);
  // "one " leaves the shared position at 4, so "two" lands behind it. A handle with a position of
  // its own would have started at 0 and left "two ".
  EXPECT_EQ(ReadFile(Temp / "dup"), "one two");
}

TEST_F(FilesTest, SizeIsSixtyFourBits) {
  // This is 5368709127. Cut to 32 bits it would be 1073741831, a believable positive size, so only
  // the exact comparison below shows the loss.
  const std::int64_t Big = (std::int64_t{5} << 30) + 7; // past both 2 and 4 GiB
  WriteFile(Temp / "big", "");
  fs::resize_file(Temp / "big", static_cast<std::uintmax_t>(Big)); // sparse: takes no room
  std::int64_t Size = -1;
  EXPECT_EQ(GetFileSize64("F:\\big", Size), WinError::Success);
  EXPECT_EQ(Size, Big);
  EXPECT_EQ(GetFileSize64("F:\\none", Size), WinError::FileNotFound);
}

TEST_F(FilesTest, IdentityIsTheSameThroughTwoPaths) {
  fs::create_directories(Temp / "dir");
  WriteFile(Temp / "dir/file", "x");
  WriteFile(Temp / "dir/other", "y");
  fs::create_directory_symlink(Temp / "dir", Temp / "link");
  // G starts inside the folder, so "G:\\FILE" reaches dir/file by another drive, a shorter path
  // and another letter case.
  MapDrive('G', Temp / "dir");

  TFileIdentity ByF, ByLink, ByG, Other, Open;
  ASSERT_EQ(GetFileIdentity("F:\\dir\\file", ByF), WinError::Success);
  ASSERT_EQ(GetFileIdentity("F:\\link\\file", ByLink), WinError::Success);
  ASSERT_EQ(GetFileIdentity("G:\\FILE", ByG), WinError::Success);
  ASSERT_EQ(GetFileIdentity("F:\\dir\\other", Other), WinError::Success);
  TSysError Error = OwnError(-1);
  TFile File = TFile::OpenRead("F:\\link\\file", Error);
  // Here the identity comes from the open handle, not from a path, and must still equal the ones
  // found by path.
  ASSERT_EQ(File.Identity(Open), WinError::Success);
  EXPECT_EQ(ByF, ByLink);
  EXPECT_EQ(ByF, ByG);
  EXPECT_EQ(ByF, Open);
  // Both files lie in one folder and hold one byte, so neither folder nor size may be what makes
  // an identity.
  EXPECT_FALSE(ByF == Other);

  // The expected side is made canonical too, since the temporary folder's own path may contain
  // links.
  EXPECT_EQ(ResolvedHostPath("F:\\link\\file"), fs::canonical(Temp / "dir/file").string());
  // The linked folder exists but the file does not, and the result is then an empty string, not a
  // path resolved halfway.
  EXPECT_EQ(ResolvedHostPath("F:\\link\\missing"), "");
}

TEST_F(FilesTest, ExistenceDeletionAndEmptyFiles) {
  fs::create_directories(Temp / "dir");
  WriteFile(Temp / "file", "abc");
  fs::create_symlink(Temp / "file", Temp / "good-link");
  fs::create_symlink(Temp / "nowhere", Temp / "broken-link");
  // Columns: path, FileExists, DirectoryExists.
  const std::tuple<const char*, bool, bool> Cases[] = {
      {"F:\\file", true, false},  {"F:\\good-link", true, false}, {"F:\\broken-link", false, false},
      {"F:\\dir", false, true},   {"F:\\", false, true},          {"F:\\missing", false, false},
      {"Q:\\file", false, false},
  };
  // File and Folder are the expected answers. Links are judged by their target, so the broken one
  // is neither a file nor a folder.
  for (const auto& [Path, File, Folder] : Cases) {
    SCOPED_TRACE(Path);
    EXPECT_EQ(FileExists(Path), File);
    EXPECT_EQ(DirectoryExists(Path), Folder);
  }

  // An existing file keeps its contents; a folder cannot become one.
  EXPECT_EQ(CreateEmptyFile("F:\\file"), WinError::Success);
  EXPECT_EQ(ReadFile(Temp / "file"), "abc");
  EXPECT_EQ(CreateEmptyFile("F:\\new"), WinError::Success);
  EXPECT_TRUE(FileExists("F:\\new"));
  EXPECT_EQ(CreateEmptyFile("F:\\dir"), WinError::AccessDenied);

  EXPECT_EQ(DeleteFile("F:\\file"), WinError::Success);
  EXPECT_FALSE(fs::exists(Temp / "file"));
  EXPECT_EQ(DeleteFile("F:\\file"), WinError::FileNotFound);
  // Deleting files and removing folders are separate calls: DeleteFile refuses even an empty
  // folder.
  EXPECT_EQ(DeleteFile("F:\\dir"), WinError::AccessDenied);
  EXPECT_TRUE(fs::exists(Temp / "dir"));

  EXPECT_EQ(FlushFolder("F:\\dir"), WinError::Success);
  EXPECT_EQ(FlushFolder("F:\\dir\\missing"), WinError::FileNotFound);
}

TEST_F(FilesTest, FoldersAreMadeAndOnlyEmptyOnesRemoved) {
  WriteFile(Temp / "file", "abc");
  EXPECT_EQ(CreateFolder("F:\\001"), WinError::Success);
  EXPECT_TRUE(fs::is_directory(Temp / "001"));
  EXPECT_EQ(CreateFolder("F:\\001"), WinError::FileExists);
  // The number is the same whether a folder or a plain file holds the name, so FileExists does not
  // prove that the folder is there.
  EXPECT_EQ(CreateFolder("F:\\file"), WinError::FileExists);
  EXPECT_EQ(CreateFolder("F:\\missing\\001"), WinError::PathNotFound);
  EXPECT_EQ(CreateFolder("Q:\\001"), WinError::PathNotFound);

  WriteFile(Temp / "001/kept.txt", "mine");
  // A folder with something in it gives FileExists, the number CreateFolder uses for a taken name,
  // so its meaning depends on the call that was made.
  EXPECT_EQ(RemoveEmptyFolder("F:\\001"), WinError::FileExists);
  EXPECT_EQ(ReadFile(Temp / "001/kept.txt"), "mine");
  fs::remove(Temp / "001/kept.txt");
  EXPECT_EQ(RemoveEmptyFolder("F:\\001"), WinError::Success);
  EXPECT_FALSE(fs::exists(Temp / "001"));
  EXPECT_EQ(RemoveEmptyFolder("F:\\001"), WinError::FileNotFound);
  // Only the refusal is fixed here, not its number; the check after it shows that the file
  // survived.
  EXPECT_NE(RemoveEmptyFolder("F:\\file"), WinError::Success);
  EXPECT_EQ(ReadFile(Temp / "file"), "abc");
}

TEST_F(FilesTest, ErrorsAreWindowsNumbers) {
  fs::create_directories(Temp / "dir");
  WriteFile(Temp / "file", "x");
  // Nobody writes to this pipe, so an ordinary blocking open for reading would wait forever and
  // hang the test.
  ASSERT_EQ(::mkfifo((Temp / "pipe").c_str(), 0600), 0);
  // Columns: path opened for reading, the error.
  const std::pair<const char*, TOSError> Cases[] = {
      {"F:\\missing.txt", WinError::FileNotFound},
      {"F:\\nofolder\\x.txt", WinError::PathNotFound},
      {"F:\\file\\x.txt", WinError::PathNotFound}, // a file on the way
      {"F:\\dir", WinError::AccessDenied},         // a folder is no file
      {"F:\\pipe", WinError::AccessDenied},        // and a pipe neither; opening it must not block
      {"Q:\\x.txt", WinError::PathNotFound},       // unmapped drive
      {"\\\\srv\\share\\x.txt", WinError::PathNotFound},
  };
  for (const auto& [Path, Expected] : Cases) {
    SCOPED_TRACE(Path);
    TSysError Error = OwnError(-1);
    TFile File = TFile::OpenRead(Path, Error);
    EXPECT_EQ(Error, Expected);
    EXPECT_FALSE(File.IsOpen());
  }

  TSysError Error = OwnError(-1);
  TFile File = TFile::Create("F:\\nofolder\\x", false, Error);
  EXPECT_EQ(Error, WinError::PathNotFound);
  File = TFile::Create("F:\\dir", false, Error);
  EXPECT_EQ(Error, WinError::AccessDenied);
  // A name the file system will not hold is refused as a name, not as a missing path.
  File = TFile::Create("F:\\" + std::string(256, 'n'), true, Error);
  // Linux file systems commonly allow 255 bytes in a name, so 256 is the first length refused.
  EXPECT_EQ(Error, WinError::NameRefused);
  std::size_t Done = 1;
  // File is closed because the Create above failed, and reading from a closed file is refused as a
  // bad parameter. Done can serve as both buffer and count because no byte is read.
  EXPECT_EQ(File.Read(&Done, 1, Done), WinError::InvalidParameter);
}

// Each failure names the call that gave it, its errno and its side: the file read from is the
// source, the file or folder written to the target; a number of the platform's own has no errno.
TEST_F(FilesTest, FailuresCarryTheirErrnoCallAndSide) {
  fs::create_directories(Temp / "dir");
  WriteFile(Temp / "file", "x");
  WriteFile(Temp / "taken", "x");
  const std::string Long = "F:\\" + std::string(256, 'n');
  TFileFacts Facts;
  TNoReplace How = TNoReplace::Unknown;
  // These helpers return just the error; the TFile each call gives is dropped at once, which
  // closes it.
  const auto Read = [&](const std::string& Path) {
    TSysError Error;
    TFile::OpenRead(Path, Error, Facts);
    return Error;
  };
  const auto Create = [](const std::string& Path) {
    TSysError Error;
    TFile::Create(Path, true, Error);
    return Error;
  };
  const auto Rename = [&How](const std::string& From, const std::string& To) {
    return RenameNoReplace(From, To, How);
  };
  const auto Folder = [](const std::string& Path) { return CreateFolder(Path); };
  const auto Delete = [](const std::string& Path) { return DeleteFile(Path); };
  // A write through a file opened for reading: the call fails on the source's handle.
  TSysError Opened = OwnError(-1);
  TFile Source = TFile::OpenRead("F:\\file", Opened);
  ASSERT_EQ(Opened, WinError::Success);
  std::size_t Done = 0;
  // The side belongs to the handle, not to the direction of the call: this write fails with EBADF
  // and is still reported as "source".
  const TSysError Written = Source.Write("x", 1, Done);
  EXPECT_EQ(Written, WinError::IoDevice);

  // Made before the table so that its row "make a folder there" finds the name taken.
  ASSERT_EQ(Folder("F:\\made").Number, WinError::Success);
  EXPECT_TRUE(fs::is_directory(Temp / "made"));

  // Columns: what failed, the error it gave, then its number, errno, call and side.
  const struct {
    const char* What;
    // The calls run while the table is being filled, from top to bottom. Every one is expected to
    // fail and so changes nothing, which keeps "F:\\file" and "F:\\taken" in place for the rows
    // after it.
    TSysError Error;
    // Written as plain numbers in the rows, so a wrong value in a WinError constant would show as
    // well.
    TOSError Number;
    // ENOENT stands behind both 2 and 3: "F:\\missing" has its parent folder and gives 2,
    // "F:\\nofolder\\x" lacks it and gives 3. The field is empty where no system call failed, as
    // for an unmapped drive.
    const char* Errno;
    const char* Call;
    // A failed rename counts as "target" even when the file to be renamed is the one missing.
    const char* Side;
  } Cases[] = {
      {"read a missing file", Read("F:\\missing"), 2, "ENOENT", "open", "source"},
      {"read in a missing folder", Read("F:\\nofolder\\x"), 3, "ENOENT", "open", "source"},
      {"read a folder", Read("F:\\dir"), 5, "", "", "source"},
      {"read on an unmapped drive", Read("Q:\\x"), 3, "", "", "source"},
      {"write to a source", Written, 1117, "EBADF", "write", "source"},
      {"create in a missing folder", Create("F:\\nofolder\\x"), 3, "ENOENT", "open", "target"},
      {"create a taken name", Create("F:\\taken"), 80, "EEXIST", "open", "target"},
      {"create a name too long", Create(Long), 123, "ENAMETOOLONG", "open", "target"},
      {"rename onto a taken name", Rename("F:\\file", "F:\\taken"), 80, "EEXIST", "renameat2", "target"},
      {"rename a missing file", Rename("F:\\missing", "F:\\new"), 2, "ENOENT", "renameat2", "target"},
      {"rename to a name too long", Rename("F:\\file", Long), 123, "ENAMETOOLONG", "renameat2", "target"},
      {"make a folder there", Folder("F:\\made"), 80, "EEXIST", "mkdir", "target"},
      {"make a folder in a missing one", Folder("F:\\nofolder\\sub"), 3, "ENOENT", "mkdir", "target"},
      {"make a folder named too long", Folder(Long), 123, "ENAMETOOLONG", "mkdir", "target"},
      {"delete a missing file", Delete("F:\\missing"), 2, "ENOENT", "unlink", "target"},
      {"delete a folder", Delete("F:\\dir"), 5, "EISDIR", "unlink", "target"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.What);
    EXPECT_EQ(Case.Error.Number, Case.Number);
    EXPECT_EQ(Case.Error.ErrnoName(), Case.Errno);
    // CallName and SideName give C strings, which EXPECT_EQ would compare by address.
    EXPECT_STREQ(Case.Error.CallName(), Case.Call);
    EXPECT_STREQ(Case.Error.SideName(), Case.Side);
  }
  EXPECT_EQ(Source.Close(), WinError::Success);
}

TEST_F(FilesTest, AnImmutableFileRefusesItsRenameAsAccessDenied) {
  WriteFile(Temp / "kept", "old");
  WriteFile(Temp / "new.part", "new");
  // chattr +i: needs the privilege and a file system that keeps the flag.
  const auto SetImmutable = [&](bool On) {
    const int Handle = ::open((Temp / "kept").c_str(), O_RDONLY | O_CLOEXEC);
    int Flags = 0;
    bool Done = Handle >= 0 && ::ioctl(Handle, FS_IOC_GETFLAGS, &Flags) == 0;
    // The flags are read first and one bit is changed, so the file keeps its other flags. If
    // reading them failed, Done is false and nothing is written back.
    Flags = On ? Flags | FS_IMMUTABLE_FL : Flags & ~FS_IMMUTABLE_FL;
    Done = Done && ::ioctl(Handle, FS_IOC_SETFLAGS, &Flags) == 0;
    if (Handle >= 0) ::close(Handle);
    return Done;
  };
  if (!SetImmutable(true)) GTEST_SKIP() << "cannot make a file immutable here: " << std::strerror(errno);
  // Clears the flag however the test ends, a failed ASSERT included. An immutable file cannot be
  // deleted, and this local goes before the fixture's Temp, so the folder can still be cleaned up.
  struct TLetGo {
    std::function<bool(bool)> Set;
    ~TLetGo() { Set(false); }
  } LetGo{SetImmutable};
  // Columns: what was tried, its error.
  TNoReplace How = TNoReplace::Unknown;
  const TSysError NoReplace = RenameNoReplace("F:\\kept", "F:\\moved", How);
  // The flag protects the file in both roles, as the target that would be replaced and as the
  // source that would lose its name.
  const std::pair<const char*, TOSError> Cases[] = {
      {"renamed over", RenameReplacing("F:\\new.part", "F:\\kept").Number},
      {"renamed itself", NoReplace.Number},
  };
  for (const auto& [What, Error] : Cases) {
    SCOPED_TRACE(What);
    EXPECT_EQ(Error, WinError::AccessDenied) << SysErrorMessage(Error);
  }
  // The errno is EPERM, not EACCES, and it must end in AccessDenied all the same.
  EXPECT_EQ(NoReplace.ErrnoName(), "EPERM");
  EXPECT_EQ(ReadFile(Temp / "kept"), "old");
}

TEST_F(FilesTest, PermissionsRefuseAnUnprivilegedUser) {
  // The child must reach the folder, so it is opened up; what it lacks is the right to the entries.
  fs::permissions(Temp.Path(), fs::perms::all);
  WriteFile(Temp / "secret", "x");
  // Mode 0600 leaves a user other than the owner no right to read.
  fs::permissions(Temp / "secret", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_directories(Temp / "locked");
  // Mode 0705 lets others list and enter the folder but not write to it, so they can neither add
  // nor remove an entry.
  fs::permissions(Temp / "locked", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  WriteFile(Temp / "locked/kept", "x");
  // The file itself is open to everyone, which shows that deletion depends on the right to write
  // to the folder, not to the file.
  fs::permissions(Temp / "locked/kept", fs::perms::all);

  const TChildOutcome Outcome = RunInChild(
      [](std::string& Output) {
        TSysError Error = OwnError(-1);
        TFile File = TFile::OpenRead("F:\\secret", Error);
        Output += "read " + std::to_string(Error.Number) + ";";
        File = TFile::Create("F:\\locked\\new", true, Error);
        Output += "create " + std::to_string(Error.Number) + ";";
        Output += "delete " + std::to_string(DeleteFile("F:\\locked\\kept").Number) + ";";
        return ChildOk;
      },
      TChildUser::Another);
  // ChildSkip means the check could not be made, not that it failed; the child's output is then
  // the reason shown.
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_FALSE(Outcome.TimedOut);
  EXPECT_EQ(Outcome.ExitCode, ChildOk) << Outcome;
  EXPECT_EQ(Outcome.Output, "read 5;create 5;delete 5;");
  // Looked at by the parent as well, so the refusal does not rest on the child's word alone.
  EXPECT_TRUE(fs::exists(Temp / "locked/kept"));
}

} // namespace

// The name a caller made is renamed as written; one written in another case than the file's is still
// found, as every path of a drive is; a taken name is never replaced.
TEST_F(FilesTest, RenameNoReplaceFindsItsSourceAsWrittenOrIgnoringCase) {
  WriteFile(Temp / "Made.part", "made");
  WriteFile(Temp / "taken.mp3", "taken");
  TNoReplace How = TNoReplace::Unknown;
  EXPECT_EQ(RenameNoReplace("F:\\Made.part", "F:\\a.mp3", How), WinError::Success);
  EXPECT_EQ(ReadFile(Temp / "a.mp3"), "made");
  WriteFile(Temp / "Other.part", "other");
  // The source differs from "Other.part" in case only, in the name and in the extension.
  EXPECT_EQ(RenameNoReplace("F:\\other.PART", "F:\\b.mp3", How), WinError::Success);
  EXPECT_EQ(ReadFile(Temp / "b.mp3"), "other");
  // The file must be gone under its real spelling, so it was renamed and not copied.
  EXPECT_FALSE(fs::exists(Temp / "Other.part"));
  EXPECT_EQ(RenameNoReplace("F:\\a.mp3", "F:\\taken.mp3", How), WinError::FileExists);
  EXPECT_EQ(ReadFile(Temp / "taken.mp3"), "taken");
  EXPECT_EQ(RenameNoReplace("F:\\gone.part", "F:\\c.mp3", How), WinError::FileNotFound);
}

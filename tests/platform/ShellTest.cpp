// Tests of the shell's delete by pattern on real folder trees.
#include "platform/Shell.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Dialogs.h"
#include "platform/Drives.h"
#include "platform/Errors.h"
#include "tests/support/Child.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Fixture of the tests here. GoogleTest builds a new one for each test, so each starts with its
// own temporary folder and an empty Boxes. While a test runs, the dialog handler stores each
// request in Boxes and answers IDOK, so no test waits for a user. A test lays out files with
// MakeFiles, calls a shell function on the folder's Windows path, then compares Tree with the
// names that must be left and Boxes with the dialogs that were due.
class ShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_FALSE(Dir.Path().empty());
    // The handler captures this fixture, so it must not stay installed once the fixture is gone;
    // TearDown runs before the destructor and takes it out.
    SetDialogHandler([this](const TDialogRequest& Request) {
      Boxes.push_back(Request);
      return IDOK;
    });
  }
  void TearDown() override { SetDialogHandler(nullptr); }

  // Creates the files (with their folders) named relative to Root.
  void MakeFiles(const std::string& Root, const std::vector<std::string>& Names) {
    for (const std::string& Name : Names) {
      fs::create_directories(fs::path(Root + "/" + Name).parent_path());
      // Each file holds its own relative name, so no file is empty. A name such as "ram/.keep"
      // serves to create the folder.
      WriteFile(Root + "/" + Name, Name);
    }
  }

  // Every entry under Root, relative, without following links; folders end with "/".
  static std::set<std::string> Tree(const std::string& Root) {
    std::set<std::string> Names;
    // The iterator does not descend into links to folders by default. This form throws on a folder
    // that cannot be read, so a test must leave its folders readable by the time it calls Tree.
    for (auto It = fs::recursive_directory_iterator(Root); It != fs::recursive_directory_iterator(); ++It) {
      std::string Name = It->path().lexically_relative(Root).string();
      // is_directory follows a link, so the second check is needed: a link to a folder is listed
      // as "linked-folder", without the slash a real folder gets.
      if (It->is_directory() && !It->is_symlink()) Name += "/";
      Names.insert(Name);
    }
    return Names;
  }

  TTempDir Dir;
  std::vector<TDialogRequest> Boxes;
};

TEST_F(ShellTest, DeletesMatchingFilesInTheWholeTreeOnly) {
  const std::string Target = Dir / "stick";
  const std::string Outside = Dir / "outside";
  // The names cover letter case, hidden files, hidden folders, an extension in the middle of a
  // name, and a folder whose own name matches the mask.
  MakeFiles(Target, {"a.mp3", "B.MP3", ".hidden.mp3", "keep.txt", "a.mp3.txt", "sub/c.mp3", "sub/keep.ogg",
                     "sub/deeper/d.Mp3", "Live.mp3/inner.txt", "Live.mp3/song.mp3", ".dotfolder/e.mp3"});
  MakeFiles(Outside, {"o.mp3", "target.mp3"});
  fs::create_directory_symlink(Outside, Target + "/linked-folder");
  // This link to a folder matches the mask itself and must go, while "linked-folder" does not
  // match and must stay. Both lead to Outside, whose .mp3 files would vanish if a link were
  // followed.
  fs::create_directory_symlink(Outside, Target + "/folder.mp3");
  fs::create_symlink(Outside + "/target.mp3", Target + "/link.mp3");

  EXPECT_TRUE(ShellDeleteFiles(ToWindowsPath(Target) + "\\*.mp3"));
  EXPECT_TRUE(Boxes.empty());

  // Files of other extensions stay, and so do folders with a matching name (with what does not
  // match inside). Links go as entries; what they point to is never touched.
  const std::set<std::string> Expected = {"keep.txt",           "a.mp3.txt",   "sub/",
                                          "sub/keep.ogg",       "sub/deeper/", "Live.mp3/",
                                          "Live.mp3/inner.txt", ".dotfolder/", "linked-folder"};
  EXPECT_EQ(Tree(Target), Expected);
  EXPECT_EQ(Tree(Outside), (std::set<std::string>{"o.mp3", "target.mp3"}));
}

TEST_F(ShellTest, NothingMatchingIsSuccess) {
  MakeFiles(Dir.Path(), {"a.txt", "sub/b.ogg"});
  EXPECT_TRUE(ShellDeleteFiles(ToWindowsPath(Dir.Path()) + "\\*.mp3"));
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Tree(Dir.Path()), (std::set<std::string>{"a.txt", "sub/", "sub/b.ogg"}));
}

TEST_F(ShellTest, FolderThatIsNotThereFailsWithOneBox) {
  const std::string Missing = ToWindowsPath(Dir / "gone");
  EXPECT_FALSE(ShellDeleteFiles(Missing + "\\*.mp3"));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Trovamel");
  EXPECT_NE(Boxes[0].Text.find(Missing), std::string::npos) << Boxes[0].Text;
}

TEST_F(ShellTest, UndeletableFileIsReportedOnceAndTheRestGoes) {
  // Root deletes anything, so the call runs as an unprivileged user that owns the tree; "locked" is
  // a folder its owner cannot write, so its files cannot be deleted.
  const std::string Target = Dir / "stick";
  MakeFiles(Target, {"a.mp3", "locked/l1.mp3", "locked/l2.mp3", "z/after.mp3", "z/keep.txt"});
  ::chmod(Dir.Path().c_str(), 0755);
  if (::geteuid() == 0) {
    // The iterator yields what is below Target but not Target itself, which is why the root of the
    // tree gets its own chown afterwards.
    for (const auto& Entry : fs::recursive_directory_iterator(Target))
      ASSERT_EQ(::lchown(Entry.path().c_str(), TestNobody, TestNobody), 0);
    ASSERT_EQ(::chown(Target.c_str(), TestNobody, TestNobody), 0);
  }
  ::chmod((Target + "/locked").c_str(), 0555);

  const std::string Pattern = ToWindowsPath(Target) + "\\*.mp3";
  // The child is a separate process: boxes recorded there never reach the parent's Boxes.
  // Everything the parent checks therefore travels as text in Output.
  TChildOutcome Outcome = RunInChild(
      [&](std::string& Output) {
        const bool Result = ShellDeleteFiles(Pattern);
        // Result, number of boxes, then caption and text of each, one per line.
        Output = std::string(Result ? "true" : "false") + "\n" + std::to_string(Boxes.size()) + "\n";
        for (const TDialogRequest& Box : Boxes)
          Output += Box.Caption + "\n" + Box.Text + "\n";
        // A failed delete still ends in ChildOk, because the exit code only tells that the body
        // ran to its end; the result of the delete is the first line of Output.
        return ChildOk;
      },
      TChildUser::Nobody);
  if (Outcome.ExitCode == ChildSkip) GTEST_SKIP() << Outcome.Output;
  ASSERT_FALSE(Outcome.TimedOut);
  ASSERT_EQ(Outcome.ExitCode, ChildOk) << Outcome;

  // The fixed start of the output: the call failed, one box was shown, and its caption. What
  // follows is the box's text.
  const std::string Head = "false\n1\nTrovamel\n";
  ASSERT_EQ(Outcome.Output.substr(0, Head.size()), Head) << Outcome.Output;
  const std::string Text = Outcome.Output.substr(Head.size());
  const std::string Locked = ToWindowsPath(Target) + "\\locked\\";
  // The order in which a folder yields its entries is not defined, so either locked file may be
  // the one that is named.
  EXPECT_TRUE(Text.find(Locked + "l1.mp3") != std::string::npos ||
              Text.find(Locked + "l2.mp3") != std::string::npos)
      << Text;
  EXPECT_NE(Text.find(SysErrorMessage(WinError::AccessDenied)), std::string::npos) << Text;
  // Both locked files are left, and a.mp3 and z/after.mp3 are gone, so the failure did not end the
  // delete.
  EXPECT_EQ(Tree(Target),
            (std::set<std::string>{"locked/", "locked/l1.mp3", "locked/l2.mp3", "z/", "z/keep.txt"}));
}

TEST_F(ShellTest, NeverEntersWhatIsMountedBelowTheFolder) {
  const std::string Target = Dir / "stick";
  const std::string Sources = Dir / "music";
  MakeFiles(Target, {"a.mp3", "backup/keep.txt", "ram/.keep", "sub/b.mp3"});
  MakeFiles(Sources, {"s.mp3", "deep/t.mp3"});
  // A bind mount keeps the device of the disk it comes from: only its mount mark tells it apart.
  if (::geteuid() != 0 ||
      ::mount(Sources.c_str(), (Target + "/backup").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here";
  const bool Tmpfs = ::mount("tmpfs", (Target + "/ram").c_str(), "tmpfs", 0, "size=1M") == 0;
  // Written after the mount, so the file lies on the tmpfs and not in the folder underneath.
  if (Tmpfs) WriteFile(Target + "/ram/r.mp3", "on another disk");

  const bool Result = ShellDeleteFiles(ToWindowsPath(Target) + "\\*.mp3");
  if (Tmpfs) {
    // This has to be read before the unmount, since the tmpfs and its file disappear with it.
    EXPECT_EQ(ReadFile(Target + "/ram/r.mp3"), "on another disk");
    ::umount2((Target + "/ram").c_str(), MNT_DETACH);
  }
  ::umount2((Target + "/backup").c_str(), MNT_DETACH);
  // The outcome is checked only after both unmounts, so the mounts are gone before the temporary
  // folder is cleaned up.
  EXPECT_TRUE(Result);
  EXPECT_TRUE(Tmpfs) << "cannot mount a tmpfs here";
  EXPECT_EQ(Tree(Sources), (std::set<std::string>{"s.mp3", "deep/", "deep/t.mp3"}));
  EXPECT_FALSE(fs::exists(Target + "/a.mp3"));
  EXPECT_FALSE(fs::exists(Target + "/sub/b.mp3"));
}

TEST_F(ShellTest, AStopBetweenFilesDeletesNothingFurther) {
  std::vector<std::string> Names;
  for (int I = 0; I < 50; ++I)
    Names.push_back("f" + std::to_string(I) + ".mp3");
  MakeFiles(Dir.Path(), Names);
  int Asked = 0;
  // The callback returns false for calls 1 to 10 and true for the 11th. With 50 files, 40 can only
  // be left if it is asked once before each delete. A stop still counts as success.
  EXPECT_TRUE(ShellDeleteFiles(ToWindowsPath(Dir.Path()) + "\\*.mp3", [&Asked] { return ++Asked > 10; }));
  // Ten deleted before the stop; the other forty stay.
  EXPECT_EQ(Tree(Dir.Path()).size(), 40u);
}

} // namespace

namespace {

// Device and inode number together identify an entry. lstat gives a link's own identity, not that
// of its target.
TFileIdentity IdentityAt(const std::string& Path) {
  struct stat Info {};
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_EQ(::lstat(Path.c_str(), &Info), 0) << Path;
  return {static_cast<std::uint64_t>(Info.st_dev), static_cast<std::uint64_t>(Info.st_ino)};
}

} // namespace

TEST_F(ShellTest, TheReachIsWhatTheDeleteWouldEnterAndDelete) {
  const std::string Target = Dir / "stick";
  MakeFiles(Target, {"a.mp3", "keep.txt", "sub/b.MP3", "sub/deeper/c.mp3"});
  MakeFiles(Dir / "outside", {"o.mp3"});
  fs::create_directory_symlink(Dir / "outside", Target + "/link");
  fs::create_symlink(Dir / "outside/o.mp3", Target + "/l.mp3");
  const auto Before = Tree(Target);
  // Where the mount succeeds, it hides sub/b.MP3 and sub/deeper, and the walk has to stop short of
  // "sub". Otherwise the same test checks the plain tree.
  const bool Bound = ::geteuid() == 0 && ::mount((Dir / "outside").c_str(), (Target + "/sub").c_str(),
                                                 nullptr, MS_BIND, nullptr) == 0;
  const auto Unbind = [&] {
    if (Bound) ::umount2((Target + "/sub").c_str(), MNT_DETACH);
  };
  // What the walk enters, and what it lists: the files the delete would delete.
  std::unordered_set<TFileIdentity> Entered, Listed;
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(ToWindowsPath(Target)));
  const TWalkFailure Failure = ShellListFilesAt(
      Root, ToWindowsPath(Target) + "\\", "*.mp3",
      [&](const TTargetFile& File) { Listed.insert(File.Identity); }, &Entered);
  // The mount must be gone before the identities and the final Tree are taken: Before was recorded
  // without it, and "sub" would otherwise show the contents of "outside".
  Unbind();
  EXPECT_TRUE(Failure.WindowsName.empty());
  // Folders entered: the root, and "sub" with its own unless something is mounted on it; never a link.
  std::unordered_set<TFileIdentity> Folders{IdentityAt(Target)};
  // Files: the songs, and the link itself, never what it leads to.
  std::unordered_set<TFileIdentity> Files{IdentityAt(Target + "/a.mp3"), IdentityAt(Target + "/l.mp3")};
  if (!Bound) {
    Folders.insert({IdentityAt(Target + "/sub"), IdentityAt(Target + "/sub/deeper")});
    Files.insert({IdentityAt(Target + "/sub/b.MP3"), IdentityAt(Target + "/sub/deeper/c.mp3")});
  }
  EXPECT_TRUE(Entered == Folders);
  EXPECT_TRUE(Listed == Files);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Tree(Target), Before) << "nothing is deleted";
}

TEST_F(ShellTest, OneWalkOfEveryMaskListsWhatEachMasksOwnWalkLists) {
  const std::string Target = Dir / "stick";
  MakeFiles(Target, {"a.mp3", "A.MP3", "b.Ogg", "list.m3u", "x.tar.gz", "~t1.tmp", "keep.txt", "sub/c.flac",
                     "sub/d.mp3", "sub/list.m3u", "sub/~t2.tmp", "001/e.mp3", "001/~t3.tmp", "002/f.ogg",
                     "closed/g.mp3", "closed/h.ogg", "sub/deeper/i.MP3"});
  fs::create_symlink(Target + "/a.mp3", Target + "/link.mp3");
  // A folder the walk cannot read, where permissions hold (not for root).
  fs::permissions(Target + "/closed", fs::perms::none);
  // "001" passes with three characters and a leading zero; "sub" has the length but not the zero,
  // so its ~t2.tmp must not be listed.
  const auto Numbered = [](const std::string& Below) { return Below.size() == 3 && Below[0] == '0'; };
  // The order matters: the checks at the end pick masks by position, 0 for the playlist, 4 and 5
  // for the two archive masks and 7 for the temporary files.
  const std::vector<TListMask> Masks{
      {"*.m3u", [](const std::string&) { return false; }},
      {"*.mp3", nullptr},
      {"*.MP3", nullptr},
      {"*.ogg", nullptr},
      {"*.gz", nullptr},
      {"*.tar.gz", nullptr},
      {"*.flac", [](const std::string& Below) { return Below.rfind("sub", 0) == 0; }},
      {"~*.tmp", Numbered},
  };
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(ToWindowsPath(Target)));
  const std::string Folder = ToWindowsPath(Target) + "\\";
  // Reduces failures to the folder or file named and the count of files before it, so that two
  // lists can be compared and printed.
  const auto Names = [](const std::vector<TWalkFailure>& Failures) {
    std::vector<std::pair<std::string, std::size_t>> Out;
    for (const TWalkFailure& F : Failures)
      Out.emplace_back(F.WindowsName, F.FilesBefore);
    return Out;
  };

  // One list for each mask, sized beforehand because the callback indexes it with the mask's
  // position.
  std::vector<std::vector<std::string>> Together(Masks.size());
  std::unordered_set<TFileIdentity> EnteredTogether;
  std::vector<std::vector<TWalkFailure>> EveryTogether;
  const std::vector<TWalkFailure> FirstTogether = ShellListMasksAt(
      Root, Folder, Masks, [&](std::size_t P, const TTargetFile& File) { Together[P].push_back(File.Path); },
      &EnteredTogether, &EveryTogether);

  // Fatal, since the loop below indexes both results by mask.
  ASSERT_EQ(FirstTogether.size(), Masks.size());
  ASSERT_EQ(EveryTogether.size(), Masks.size());
  // Shared by all the single walks, so it gathers the union of the folders they enter, which is
  // what the joint walk must have entered.
  std::unordered_set<TFileIdentity> EnteredAlone;
  for (std::size_t P = 0; P < Masks.size(); ++P) {
    std::vector<std::string> Alone;
    std::vector<TWalkFailure> Every;
    const TWalkFailure First = ShellListFilesAt(
        Root, Folder, Masks[P].Mask, [&](const TTargetFile& File) { Alone.push_back(File.Path); },
        &EnteredAlone, &Every, Masks[P].Enters);
    // Compares the order as well as the names: the joint walk must hand each mask its files in the
    // sequence of that mask's own walk.
    EXPECT_EQ(Together[P], Alone) << Masks[P].Mask;
    EXPECT_EQ(Names(EveryTogether[P]), Names(Every)) << Masks[P].Mask;
    EXPECT_EQ(FirstTogether[P].WindowsName, First.WindowsName) << Masks[P].Mask;
    EXPECT_EQ(FirstTogether[P].FilesBefore, First.FilesBefore) << Masks[P].Mask;
  }
  // Restored only after the last walk, so that all of them meet the same closed folder, and before
  // the cleanup has to empty it.
  fs::permissions(Target + "/closed", fs::perms::owner_all);
  EXPECT_TRUE(EnteredTogether == EnteredAlone);
  // The masks' own rules held: the playlist of the root alone, the temporary files of numbered folders
  // and the root, the same file for each mask that takes it.
  EXPECT_EQ(Together[0], std::vector<std::string>{"list.m3u"});
  EXPECT_EQ(Together[4], std::vector<std::string>{"x.tar.gz"});
  EXPECT_EQ(Together[5], std::vector<std::string>{"x.tar.gz"});
  // Sorted because the order of a folder's entries is not defined; "0" sorts before "~", so the
  // file in 001 comes first.
  std::vector<std::string> Temporary = Together[7];
  std::sort(Temporary.begin(), Temporary.end());
  EXPECT_EQ(Temporary, (std::vector<std::string>{"001/~t3.tmp", "~t1.tmp"}));
  // Root reads the closed folder in spite of its mode, so a failure for "*.mp3" is certain only
  // for other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(FirstTogether[1].WindowsName.empty());
  }
}

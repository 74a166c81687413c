// A whole run through the window: the clearing of the target and the random fill.
#include "tests/app/AppFixture.h"

#include <sys/mount.h>
#include <unistd.h>

#include <map>
#include <set>

using namespace apptest;

namespace {

// Content that tells files apart: Tag repeated to Size bytes.
std::string Content(const std::string& Tag, std::size_t Size) {
  std::string S;
  while (S.size() < Size)
    S += Tag + ";";
  S.resize(Size);
  return S;
}

class FillTest : public AppTest {
protected:
  void TearDown() override {
    if (Mounted) umount2(Target.c_str(), MNT_DETACH);
    AppTest::TearDown();
  }

  // A small tmpfs on the target folder; false where this process may not mount.
  bool MountTarget(const char* Options, unsigned long Flags = 0) {
    if (geteuid() != 0) return false;
    if (mount("tmpfs", Target.c_str(), "tmpfs", Flags, Options) != 0) return false;
    Mounted = true;
    return true;
  }

  // Every file on the target must be a whole copy of some source file; returns their total size.
  std::uintmax_t CheckWholeCopies() {
    std::set<std::string> Sources;
    for (const auto& E : fs::recursive_directory_iterator(Source))
      if (E.is_regular_file()) Sources.insert(ReadFile(E.path()));
    std::uintmax_t Total = 0;
    for (const auto& E : fs::directory_iterator(Target)) {
      if (!E.is_regular_file()) continue;
      EXPECT_TRUE(Sources.count(ReadFile(E.path()))) << "not a whole copy: " << E.path();
      Total += E.file_size();
    }
    return Total;
  }

  bool Mounted = false;
};

} // namespace

// Known from the plan: the stick is not wiped for a fill that can copy nothing.
TEST_F(FillTest, EveryCandidateTooBigIsRefusedBeforeTheClearingWithTheBarAt0) {
  for (const char* F : {"a.mp3", "b/c.mp3"}) {
    WriteFile(Source / F, "");
    fs::resize_file(Source / F, 2 * 1048576);
  }
  // As large as the budget is too large: a pick fits only below what is left.
  WriteFile(Source / "d.mp3", Content("d", 1048576));
  WriteFile(Target / "old.mp3", "old");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\n");
  RunOnce();
  EXPECT_EQ(FilesBelow(Target), std::vector<std::string>{"old.mp3"});
  EXPECT_EQ(Bar()->value(), 0);
  EXPECT_EQ(Form->Caption(),
            "Trovamel - Failed: Nothing to copy: the smallest file is 1.0 MiB, the budget 1.0 MiB.");
  auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Nothing to copy: the smallest file is 1.0 MiB, the budget 1.0 MiB.");
  EXPECT_EQ(Boxes[0].Caption, "Erreur");
}

TEST_F(FillTest, ACandidateExactlyAsLargeAsTheRoomIsAMiss) {
  WriteFile(Source / "a.mp3", Content("a", 1048576));
  WriteFile(Source / "b.mp3", Content("b", 1048575));
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=mp3\n");
  RunOnce();
  EXPECT_EQ(FilesBelow(Target), std::vector<std::string>{"b.mp3"});
  EXPECT_EQ(Form->Worker()->BytesOnTarget(), 1048575);
}

TEST_F(FillTest, EmptyCandidateListLeavesTheTargetAsItWasAndSaysSo) {
  WriteFile(Target / "old.mp3", "old");
  WriteFile(Target / "sub/old.MP3", "old");
  WriteFile(Target / "keep.txt", "keep");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=10\nExt0=mp3\n");
  RunOnce();
  // Wiping the stick for a run that can copy nothing would lose its files for no gain.
  EXPECT_EQ(FilesBelow(Target), (std::vector<std::string>{"keep.txt", "old.mp3", "sub/old.MP3"}));
  EXPECT_EQ(Bar()->value(), 0);
  auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Nothing to copy: no file with these extensions was found in the source folders.");
  EXPECT_EQ(Boxes[0].Caption, "Erreur");
}

TEST_F(FillTest, SmallCollectionIsCopiedWholeOnceWithCollisionsRenamed) {
  std::map<std::string, std::string> Files = {{"a.mp3", Content("a", 1000)},
                                              {"rock/same.mp3", Content("s1", 2000)},
                                              {"jazz/same.mp3", Content("s2", 3000)},
                                              {"x.tar.gz", Content("x1", 500)},
                                              {"deep/er/x.tar.gz", Content("x2", 700)},
                                              {"Live.mp3", Content("live", 64001)},
                                              {"other.txt", Content("t", 10)}};
  for (const auto& [Name, Data] : Files)
    WriteFile(Source / Name, Data);
  // Old files of these extensions go, in the root and below; other files and folders stay.
  WriteFile(Target / "a.mp3", "old");
  WriteFile(Target / "old/sub.mp3", "old");
  WriteFile(Target / "old/notes.txt", "notes");
  WriteFile(Target / "Live.mp3/inside.txt", "inside a folder that only looks like a file");
  WriteFile(Target / "Live.mp3/song.ogg", "ogg");
  // mp3 twice in two cases lists every mp3 twice; each file still lands once.
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=100\nExt0=mp3\nExt1=MP3\nExt2=tar.gz\n");
  RunOnce();

  EXPECT_EQ(
      FilesBelow(Target),
      (std::vector<std::string>{"Live (2).mp3", "Live.mp3/inside.txt", "Live.mp3/song.ogg", "a.mp3",
                                "old/notes.txt", "same (2).mp3", "same.mp3", "x (2).tar.gz", "x.tar.gz"}));
  std::multiset<std::string> Copied, Expected;
  for (const char* F : {"Live (2).mp3", "a.mp3", "same (2).mp3", "same.mp3", "x (2).tar.gz", "x.tar.gz"})
    Copied.insert(ReadFile(Target / F));
  for (const auto& [Name, Data] : Files)
    if (Name != "other.txt") Expected.insert(Data);
  EXPECT_EQ(Copied, Expected);
  const std::uintmax_t OnTarget = CheckWholeCopies();
  EXPECT_EQ(static_cast<std::uintmax_t>(Form->Worker()->BytesOnTarget()), OnTarget);
  EXPECT_EQ(Form->Worker()->CopiedFiles(), 6);
  EXPECT_EQ(Bar()->value(), 100);
  EXPECT_EQ(Form->Caption(), Format("Trovamel - 6 files, %.1f MiB", OnTarget / 1048576.0));
  EXPECT_TRUE(TakeBoxes().empty());
}

TEST_F(FillTest, TheBudgetIsNeverExceeded) {
  for (int I = 0; I < 40; ++I)
    WriteFile(Source / ("f" + std::to_string(I) + ".ogg"), Content(std::to_string(I), 100000));
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=1\nExt0=ogg\n");
  RunOnce();
  const std::uintmax_t OnTarget = CheckWholeCopies();
  EXPECT_LE(OnTarget, 1048576u);
  EXPECT_GE(OnTarget, 900000u); // ten files fit; misses only come from files that do not
  EXPECT_EQ(static_cast<std::uintmax_t>(Form->Worker()->BytesOnTarget()), OnTarget);
  EXPECT_EQ(Bar()->value(), 100);
}

TEST_F(FillTest, OverlappingSourceAndTargetAreRefusedBeforeAnythingIsDeleted) {
  WriteFile(Target / "music/a.mp3", "on the stick");
  WriteFile(Source / "stick/b.mp3", "in the collection");
  WriteFile(Source / "c.mp3", "in the collection");
  struct Row {
    std::string TargetFolder, Directory, Expected;
  };
  const Row Rows[] = {
      {Target.string(), (Target / "music").string(), "lies on the target drive F:"},
      {(Source / "stick").string(), Source.string(), "lies inside the source folder"},
      {"/", Source.string(), "whole file system"},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.Directory + " -> " + R.TargetFolder);
    WriteSettings("Directory=" + R.Directory + "\nLetter=F\nSize=10\nExt0=mp3\n", R.TargetFolder);
    RunOnce();
    auto Boxes = TakeBoxes();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_NE(Boxes[0].Text.find(R.Expected), std::string::npos) << Boxes[0].Text;
    EXPECT_EQ(Boxes[0].Caption, "Erreur");
    EXPECT_EQ(ReadFile(Target / "music/a.mp3"), "on the stick");
    EXPECT_EQ(ReadFile(Source / "stick/b.mp3"), "in the collection");
    EXPECT_EQ(ReadFile(Source / "c.mp3"), "in the collection");
  }
}

TEST_F(FillTest, AWriteProtectedTargetEndsWithTheReason) {
  if (!MountTarget("size=1M", MS_RDONLY)) GTEST_SKIP() << "cannot mount a read-only tmpfs here";
  WriteFile(Source / "a.mp3", "abc");
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=10\nExt0=mp3\n");
  RunOnce();
  EXPECT_TRUE(FilesBelow(Target).empty());
  auto Boxes = TakeBoxes();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Caption, "Erreur");
  EXPECT_NE(Boxes[0].Text.find(SysErrorMessage(WinError::WriteProtect)), std::string::npos) << Boxes[0].Text;
  // The one source is tried again and again: every miss is a failed copy.
  EXPECT_EQ(Form->Caption(), "Trovamel - 0 files, 0.0 MiB, 16 failed");
}

TEST_F(FillTest, ATargetThatFillsUpHoldsOnlyWholeCopies) {
  if (!MountTarget("size=1M")) GTEST_SKIP() << "cannot mount a small tmpfs here";
  for (int I = 0; I < 12; ++I)
    WriteFile(Source / ("f" + std::to_string(I) + ".mp3"), Content(std::to_string(I), 300000));
  WriteSettings("Directory=" + Source.string() + "\nLetter=F\nSize=100\nExt0=mp3\n");
  RunOnce();
  const std::uintmax_t OnTarget = CheckWholeCopies();
  EXPECT_GT(OnTarget, 0u);
  EXPECT_EQ(static_cast<std::uintmax_t>(Form->Worker()->BytesOnTarget()), OnTarget);
  EXPECT_EQ(Bar()->value(), 100);
}

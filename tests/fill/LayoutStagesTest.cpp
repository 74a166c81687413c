// The stages' part in a laid-out fill, as values on real folders: what the plan clears of an earlier
// layout, what the clearing removes, and the end box that counts the folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fill/FillClear.h"
#include "fill/FillPlan.h"
#include "fill/FillReport.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;

namespace {

// Plans fills with PlanFill against real temporary folder trees, then hands the same plan to
// ClearTarget and RemoveClearedFolders and checks both the plan's values and what is left on disk.
// That order matters, since a folder is only empty once its files are deleted. The end box is
// tested without a disk, from a report filled in by hand. The fixture holds what the tests share:
// the extensions a plan is made for and the texts of dialogs raised meanwhile.
TLayoutInputs Layout(int PerFolder, const std::string& Playlist) {
  TLayoutInputs Inputs;
  Inputs.Settings.FilesPerFolder = PerFolder;
  Inputs.Settings.Playlist = Playlist;
  Inputs.SmallestCandidate = 1000;
  return Inputs;
}

class LayoutStagesTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The handler answers in place of a user and keeps a pointer to this fixture, so TearDown has
    // to take it out before the fixture is destroyed.
    SetDialogHandler([this](const TDialogRequest& Request) {
      Boxes.push_back(Request.Text);
      return IDOK;
    });
  }
  void TearDown() override { SetDialogHandler(nullptr); }

  TFillPlan PlanOf(const TTargetRoot& Root, const TLayoutInputs& Inputs, int Candidates = 5000) {
    // Extensions goes in by address, so a test adds its extensions before it calls this.
    const TPlanInputs Plain{std::string(1, TreeDrive), &Extensions, Candidates, 0, 100 << 20, 1};
    return PlanFill(Plain, Root, nullptr, Inputs);
  }

  TStringList Extensions;
  std::vector<std::string> Boxes;
};

TEST_F(LayoutStagesTest, ThePlanClearsThePlaylistFirstAndNamesTheFoldersItEmpties) {
  Extensions.Add("mp3");
  const TTree Tree({"003", "042", "Music"}, {{"car.m3u8", "#EXTM3U\r\n"},
                                             {"Music/car.m3u8", "a user's own"},
                                             {"001/0001 a.mp3", "a"},
                                             {"001/0002 b.mp3", "b"},
                                             {"002/0003 c.mp3", "c"},
                                             {"002/notes.txt", "kept"},
                                             {"004/sub/0004 d.mp3", "d"},
                                             {"Music/e.mp3", "e"}});
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(Win("")));
  const TFillPlan Plan = PlanOf(Root, Layout(250, "car.m3u8"));
  ASSERT_FALSE(Plan.Patterns.empty());
  EXPECT_EQ(Plan.Patterns[0].Pattern, Win("car.m3u8"));
  ASSERT_FALSE(Plan.Deletions.empty());
  EXPECT_EQ(Plan.Deletions[0].File.Path, "car.m3u8") << "the playlist is not deleted first";
  // Keyed by path, so the size counts distinct files: car.m3u8, two in 001 and one each in 002,
  // 004/sub and Music make six.
  std::map<std::string, std::size_t> Planned;
  for (const TPlannedDeletion& D : Plan.Deletions)
    Planned[D.File.Path] = D.Pattern;
  EXPECT_EQ(Planned.count("Music/car.m3u8"), 0u) << "a file of the playlist's name in a folder";
  EXPECT_EQ(Planned.size(), 6u);
  // 001 is all copies; 002 keeps a note, 003 and 042 were empty, 004 keeps its subfolder.
  EXPECT_EQ(Plan.EmptiedFolders, (std::vector<std::string>{Win("001")}));
  // 5000 candidates can need four digits; the plain plan's 10 stay at the least width, three.
  EXPECT_EQ(Plan.PlayNumberWidth, 4);
  // What a dry run lays its foreseen copies out in.
  std::map<std::string, int> After;
  // 001 is missing because the plan removes it, while 002 and 004 count the note and the subfolder
  // that stay. Music is given as 0 although its car.m3u8 stays, so a 0 there does not mean an
  // empty folder.
  for (const TRootEntry& Entry : RootAfterClearing(Plan))
    if (Entry.Folder) After[Entry.Name] = Entry.Entries;
  EXPECT_EQ(After,
            (std::map<std::string, int>{{"002", 1}, {"003", 0}, {"004", 1}, {"042", 0}, {"Music", 0}}));

  std::vector<TDeletedFile> Deleted;
  ClearTarget(Plan, Root, nullptr, Deleted);
  std::vector<std::string> Removed;
  RemoveClearedFolders(Plan, Root, Removed);
  EXPECT_EQ(Removed, (std::vector<std::string>{Win("001")}));
  // 004/sub loses its only file and still stays, and so do 003 and 042, which were empty before
  // the clearing.
  for (const char* Folder : {"002", "003", "004", "004/sub", "042", "Music"})
    EXPECT_TRUE(fs::is_directory(Tree.Host(Folder))) << Folder;
  EXPECT_FALSE(fs::exists(Tree.Host("001")));
  EXPECT_FALSE(fs::exists(Tree.Host("car.m3u8")));
  EXPECT_EQ(ReadFile(Tree.Host("Music/car.m3u8")), "a user's own");
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(LayoutStagesTest, APlainPlanTouchesNoFolderNorPlaylist) {
  Extensions.Add("mp3");
  const TTree Tree({}, {{"car.m3u8", "#EXTM3U\r\n"}, {"001/a.mp3", "a"}});
  TTargetRoot Root;
  ASSERT_TRUE(Root.Open(Win("")));
  const TFillPlan Plan = PlanOf(Root, TLayoutInputs(), 10);
  // The single extension brings two patterns, and the default layout inputs add none for car.m3u8.
  EXPECT_EQ(Plan.Patterns.size(), 2u);
  EXPECT_TRUE(Plan.EmptiedFolders.empty());
  EXPECT_EQ(Plan.PlayNumberWidth, 3);
  std::vector<TDeletedFile> Deleted;
  ClearTarget(Plan, Root, nullptr, Deleted);
  std::vector<std::string> Removed;
  RemoveClearedFolders(Plan, Root, Removed);
  EXPECT_TRUE(Removed.empty());
  EXPECT_TRUE(fs::is_directory(Tree.Host("001")));
  EXPECT_TRUE(fs::exists(Tree.Host("car.m3u8")));
}

TEST_F(LayoutStagesTest, AFullRootCountsTheFoldersWhenCopiesGoToFolders) {
  TFillReport Report;
  Report.Letter = "F";
  Report.End = TFillEnd::RootFull;
  Report.Copies.push_back({"Z:\\a.mp3", "F:\\001\\a.mp3", 10, "001", 0});
  Report.Copies.push_back({"Z:\\b.mp3", "F:\\002\\b.mp3", 10, "002", 0});
  Report.FoldersUsed = 2;
  Report.Plan.Layout.FilesPerFolder = 1;
  const auto Box = FillEndBox(Report);
  ASSERT_TRUE(Box.has_value());
  EXPECT_EQ(Box->Text, "The root folder of F: can hold no more folders; 2 files landed in 2 folders.");
  EXPECT_EQ(Box->Caption, "Trovamel");
  // Only the setting changes here; the copies and FoldersUsed stay as they were, so it is
  // FilesPerFolder that picks the wording.
  Report.Plan.Layout.FilesPerFolder = 0;
  EXPECT_EQ(FillEndBox(Report)->Text, "The root folder of F: can hold no more files; 2 files landed there.");
}

} // namespace

// Clear=own: the clearing takes only what the history records as a fill's, still as recorded.
#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "fill/FillClear.h"
#include "fill/FillPlan.h"
#include "fill/OwnClearing.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

THistoryLine Recorded(THistoryKind Kind, const std::string& Path, std::int64_t Size, std::int64_t Modified) {
  THistoryLine Line;
  Line.Kind = Kind;
  Line.Path = Path;
  Line.Size = Size;
  Line.Modified = Modified;
  return Line;
}

TEST(OwnClearingTest, ACopyIsAsRecordedWithinTwoSecondsAndOnTheFatFamilyAcrossWholeHours) {
  const std::int64_t At = 1700000000;
  const THistoryLine Line = Recorded(THistoryKind::Copy, "a.mp3", 100, At);
  // Columns: size, seconds from the record, on the FAT family, as recorded.
  const std::vector<std::tuple<std::int64_t, std::int64_t, bool, bool>> Cases = {
      {100, 0, false, true},        {100, 2, false, true},
      {100, -2, false, true},       {100, 3, false, false},
      {101, 0, true, false},        {100, 3600, false, false},
      {100, 3600, true, true},      {100, -7200 + 1, true, true},
      {100, 3600 + 3, true, false}, {100, 14 * 3600 - 2, true, true},
      {100, 26 * 3600, true, true}, {100, 27 * 3600, true, false},
      {100, 1800, true, false},
  };
  for (const auto& [Size, Apart, Fat, Same] : Cases) {
    SCOPED_TRACE(std::to_string(Size) + " " + std::to_string(Apart) + (Fat ? " fat" : ""));
    // Nanoseconds within the second never count.
    EXPECT_EQ(SameAsRecorded(Line, Size, (At + Apart) * 1000000000 + 999999999, Fat), Same);
  }
}

// The file's last write below the tree, in Unix seconds, as a fill records it.
std::int64_t ModifiedOf(const std::string& Relative) {
  TFileFacts Facts;
  EXPECT_EQ(GetEntryFacts(Win(Relative), Facts), WinError::Success) << Relative;
  return Facts.ModifiedNs / 1000000000;
}

TStringList Mp3() {
  TStringList List;
  List.Add("mp3");
  return List;
}

// A stick shared with its user: fills' copies, the user's files beside and among them, a copy the user
// changed, a temporary file a killed fill left, and the playlists.
class OwnClearingPlanTest : public ::testing::Test {
protected:
  TTree Tree{{"Podcasts"},
             {{"x.mp3", "user's"},
              {"Podcasts/ep.mp3", "user's episode"},
              {"001/mine.mp3", "the user's, in a numbered folder"},
              {"001/a.mp3", "copy a"},
              {"002/b.mp3", "copy b"},
              {"c.mp3", "copy c"},
              {"changed.mp3", "copy, then changed by the user"},
              {".trovamel-k-1.part", "cut short"},
              {"old.m3u", "001/a.mp3\n"}}};
  THistory History;
  TStringList Extensions = Mp3();

  void SetUp() override {
    for (const char* Copy : {"001/a.mp3", "002/b.mp3", "c.mp3", "changed.mp3"})
      History.Lines.push_back(Recorded(THistoryKind::Copy, Copy,
                                       static_cast<std::int64_t>(fs::file_size(Tree.Host(Copy))),
                                       ModifiedOf(Copy)));
    // As it landed, before the user's change.
    History.Lines.back().Size = 4;
    History.Lines.push_back(Recorded(THistoryKind::Playlist, "old.m3u", 10, ModifiedOf("old.m3u")));
    ASSERT_TRUE(Root.Open(Win("")));
  }

  TFillPlan Plan(bool Own, const std::string& Playlist = "") {
    TPlanInputs Inputs{std::string(1, TreeDrive), &Extensions, 0, 0, 1 << 20, 1};
    Inputs.ClearOwn = Own;
    Inputs.Recorded = &History;
    TLayoutInputs Layout;
    Layout.Settings.FilesPerFolder = 2;
    Layout.Settings.Playlist = Playlist;
    Layout.RecordedPlaylist = History.Lines.empty() ? "" : "old.m3u";
    return PlanFill(Inputs, Root, nullptr, Layout);
  }

  TTargetRoot Root;
};

TEST_F(OwnClearingPlanTest, DeletesOnlyTheRecordedCopiesStillAsRecordedAndSaysWhy) {
  const TFillPlan Own = Plan(true);
  std::map<std::string, TDeletionReason> Reasons;
  for (const TPlannedDeletion& D : Own.Deletions)
    Reasons[D.File.Path] = D.Reason;
  const std::map<std::string, TDeletionReason> Want = {
      {"old.m3u", TDeletionReason::RecordedPlaylist},     {"001/a.mp3", TDeletionReason::RecordedCopy},
      {"002/b.mp3", TDeletionReason::RecordedCopy},       {"c.mp3", TDeletionReason::RecordedCopy},
      {".trovamel-k-1.part", TDeletionReason::Temporary},
  };
  EXPECT_EQ(Reasons, Want);
  // The user's three, which Clear=all would take.
  EXPECT_EQ(Own.KeptFiles, 3);
  EXPECT_EQ(Own.KeptBytes, 6 + 14 + 32);
  ASSERT_EQ(Own.ChangedCopies.size(), 1u);
  EXPECT_EQ(Own.ChangedCopies[0].Path, "changed.mp3");
  EXPECT_TRUE(Own.PlaylistInTheWay.empty());
  // Only the folder it empties of recorded copies goes; the user's file keeps 001.
  ASSERT_EQ(Own.EmptiedFolders.size(), 1u);
  EXPECT_EQ(Own.EmptiedFolders[0], Win("002"));
  EXPECT_EQ(Own.Reach.Files.count(Own.ChangedCopies[0].Identity), 0u) << "a file it keeps is none it reaches";

  std::vector<TDeletedFile> Deleted;
  ClearTarget(Own, Root, nullptr, Deleted);
  std::vector<std::string> Removed;
  RemoveClearedFolders(Own, Root, Removed);
  EXPECT_EQ(Deleted.size(), 5u);
  for (const char* Kept : {"x.mp3", "Podcasts/ep.mp3", "001/mine.mp3", "changed.mp3"})
    EXPECT_TRUE(fs::exists(Tree.Host(Kept))) << Kept;
  EXPECT_EQ(ReadFile(Tree.Host("001/mine.mp3")), "the user's, in a numbered folder");
  EXPECT_FALSE(fs::exists(Tree.Host("002")));

  // Clear=all, on the same stick, takes every file of the extensions as before.
  EXPECT_EQ(Plan(false).Deletions.size(), 4u) << "x, Podcasts/ep, 001/mine, changed";
}

TEST_F(OwnClearingPlanTest, APlaylistNoFillRecordedUnderThePlaylistNameIsTheUsers) {
  Tree.Write("car.m3u", "the user's own list\n");
  const TFillPlan Own = Plan(true, "car.m3u");
  EXPECT_EQ(Own.PlaylistInTheWay, Tree.Host("car.m3u").string());
  for (const TPlannedDeletion& D : Own.Deletions)
    EXPECT_NE(D.File.Path, "car.m3u");
  // The recorded one goes under its own name, and Clear=all takes the named one by its name.
  const TFillPlan All = Plan(false, "car.m3u");
  EXPECT_TRUE(All.PlaylistInTheWay.empty());
  EXPECT_TRUE(std::any_of(All.Deletions.begin(), All.Deletions.end(),
                          [](const TPlannedDeletion& D) { return D.File.Path == "car.m3u"; }));
}

TEST_F(OwnClearingPlanTest, WithoutAHistoryItDeletesNoCopy) {
  History.Lines.clear();
  const TFillPlan Own = Plan(true);
  ASSERT_EQ(Own.Deletions.size(), 1u);
  EXPECT_EQ(Own.Deletions[0].Reason, TDeletionReason::Temporary);
  EXPECT_EQ(Own.KeptFiles, 7);
  EXPECT_TRUE(Own.EmptiedFolders.empty());
}

} // namespace

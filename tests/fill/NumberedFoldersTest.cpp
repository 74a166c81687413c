// Numbered folders: their names, the folder each copy lands in, and the ones the clearing removes.
#include "fill/NumberedFolders.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

TEST(NumberedFoldersTest, NamesAndWhatCountsAsOne) {
  EXPECT_EQ(NumberedFolderName(1, 3), "001");
  EXPECT_EQ(NumberedFolderName(42, 3), "042");
  EXPECT_EQ(NumberedFolderName(999, 3), "999");
  EXPECT_EQ(NumberedFolderName(1000, 3), "1000");
  EXPECT_EQ(NumberedFolderName(42, 4), "0042");
  for (const char* Name : {"001", "999", "1000", "0001", "123456"})
    EXPECT_TRUE(IsNumberedFolderName(Name)) << Name;
  for (const char* Name : {"", "01", "1", "01a", " 001", "001 ", "00-1", "\xD9\xA1\xD9\xA2\xD9\xA3"})
    EXPECT_FALSE(IsNumberedFolderName(Name)) << Name;
}

// The folder each of Copies landed copies takes, in order.
std::vector<std::string> Take(TFolderSequence& Folders, int Copies) {
  std::vector<std::string> Taken;
  for (int I = 0; I < Copies; ++I) {
    if (Folders.Missing()) Folders.Made();
    Taken.push_back(Folders.Folder());
    Folders.Landed();
  }
  return Taken;
}

TEST(NumberedFoldersTest, CopiesFillEachFolderInTurn) {
  TFolderSequence Folders(2, {});
  EXPECT_TRUE(Folders.Missing());
  EXPECT_EQ(Take(Folders, 5), (std::vector<std::string>{"001", "001", "002", "002", "003"}));
  EXPECT_FALSE(Folders.Missing()) << "003 was made and has room for one more";

  TFolderSequence Root;
  EXPECT_EQ(Take(Root, 2), (std::vector<std::string>{"", ""}));
  EXPECT_FALSE(Root.Missing());
  TFolderSequence Off(0, {{"001", true, 0}});
  EXPECT_EQ(Take(Off, 1), (std::vector<std::string>{""}));
}

TEST(NumberedFoldersTest, OneWidthForEveryFolderAFillCanMake) {
  const std::vector<TRootEntry> Two = {{"001", true, 1}, {"002", false, 0}, {"Music", true, 3}};
  // Columns: copies a folder, the most copies, the root after the clearing, the width.
  const struct {
    int PerFolder;
    std::int64_t MostCopies;
    std::vector<TRootEntry> Root;
    int Width;
  } Cases[] = {
      {1, 999, {}, 3},         {1, 1000, {}, 4}, {1, 1500, {}, 4},   {250, 1500, {}, 3},
      {2, 1998, {}, 3},        {2, 1999, {}, 4}, {1, 100000, {}, 6}, {0, 5000, {}, 3},
      {1, 0, {}, 3},           {1, 997, Two, 3}, {1, 998, Two, 4}, // numbered names it passes over
      {1, 2147483647, {}, 10},
  };
  for (const auto& [PerFolder, MostCopies, Root, Width] : Cases) {
    SCOPED_TRACE(std::to_string(PerFolder) + " / " + std::to_string(MostCopies) + " / " +
                 std::to_string(Root.size()));
    EXPECT_EQ(FolderNumberWidth(PerFolder, MostCopies, Root), Width);
  }
  // Every name of the sequence has the width; a numbered folder of another width is another name.
  TFolderSequence Folders(1, {{"001", true, 0}, {"0002", false, 0}}, 4);
  EXPECT_EQ(Take(Folders, 3), (std::vector<std::string>{"0001", "0003", "0004"}));
}

TEST(NumberedFoldersTest, CopiesThatBelongTogetherStraddleNoTwoFolders) {
  // Columns: the copies landed before, the album's size, the folders its copies take.
  const std::vector<std::tuple<int, int, std::vector<std::string>>> Rows = {
      {0, 3, {"001", "001", "001"}}, // fits the first
      {2, 2, {"002", "002"}},        // one place left in 001: on to 002
      {1, 3, {"002", "002", "002"}},
      {2, 1, {"001"}},                             // the last place is room enough for one
      {1, 5, {"001", "001", "002", "002", "002"}}, // larger than a folder: it fills on as any copies do
      {3, 2, {"002", "002"}},                      // 001 full: 002 as always
  };
  for (const auto& [Before, Album, Want] : Rows) {
    SCOPED_TRACE(testing::Message() << Before << " then " << Album);
    TFolderSequence Folders(3, {});
    Take(Folders, Before);
    Folders.KeepTogether(Album);
    EXPECT_EQ(Take(Folders, Album), Want);
  }
  // In the root, nothing moves.
  TFolderSequence Root;
  Root.KeepTogether(4);
  EXPECT_EQ(Root.Folder(), "");
}

TEST(NumberedFoldersTest, ExistingFoldersKeepWhatTheyHold) {
  const std::vector<TRootEntry> Root = {
      {"001", true, 2},  // two of three places taken by a user's files
      {"002", true, 3},  // full already
      {"003", false, 0}, // a file of that name: no folder can be made there
      {"004", true, 5},  // more than the room: passed over
      {"0005", true, 0}, // another name than 005
      {"Music", true, 0},
  };
  TFolderSequence Folders(3, Root);
  EXPECT_FALSE(Folders.Missing()) << "001 exists";
  std::vector<std::string> Taken;
  std::vector<bool> Made;
  for (int I = 0; I < 5; ++I) {
    Made.push_back(Folders.Missing());
    if (Folders.Missing()) Folders.Made();
    Taken.push_back(Folders.Folder());
    Folders.Landed();
  }
  EXPECT_EQ(Taken, (std::vector<std::string>{"001", "005", "005", "005", "006"}));
  EXPECT_EQ(Made, (std::vector<bool>{false, true, false, false, true}));
}

TEST(NumberedFoldersTest, OnlyTheFoldersTheClearingEmptied) {
  const std::vector<TRootEntry> Before = {
      {"001", true, 250}, {"002", true, 3},   {"003", true, 0},  {"004", true, 2},
      {"01", true, 1},    {"Music", true, 4}, {"005", false, 0}, {"1000", true, 1},
  };
  const std::vector<TRootEntry> After = {
      {"001", true, 0}, // emptied
      {"002", true, 1}, // a user's file stays
      {"003", true, 0}, // empty before: not the clearing's doing
      {"004", true, 0}, // emptied
      {"01", true, 0},   {"Music", true, 0}, {"005", false, 0},
      {"1000", true, 0}, {"006", true, 0}, // not there before
  };
  EXPECT_EQ(EmptiedFolders(250, Before, After), (std::vector<std::string>{"001", "004", "1000"}));
  EXPECT_TRUE(EmptiedFolders(0, Before, After).empty()) << "a plain fill never removes a folder";
}

} // namespace

// TCandidateList: paths read back whole and in order however folders and names repeat or interleave.
#include "fill/CandidateList.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

TEST(CandidateListTest, ReadsBackEveryPathInOrder) {
  // Columns: folder, name. Runs of one folder, a folder coming back after another (a later walk),
  // a folder that only differs in case, names that repeat, one that is empty and non-ASCII letters.
  const std::vector<std::pair<std::string, std::string>> Added = {
      {"D:\\Music\\A", "1.mp3"},
      {"D:\\Music\\A", "2.mp3"},
      {"D:\\Music\\B", "1.mp3"},
      {"D:\\Music\\A", "3.mp3"},
      {"D:\\music\\a", "3.mp3"},
      {"D:\\Music\\A", "3.mp3"},
      {"Z:\\tmp", ""},
      {"Z:\\tmp", "\xC3\x89t\xC3\xA9 d'amour.ogg"},
      {"", "x.flac"},
  };
  TCandidateList List;
  EXPECT_EQ(List.Count(), 0);
  for (std::size_t I = 0; I < Added.size(); ++I)
    EXPECT_EQ(List.Add(Added[I].first, Added[I].second), static_cast<int>(I));
  ASSERT_EQ(List.Count(), static_cast<int>(Added.size()));
  for (int I = 0; I < List.Count(); ++I) {
    SCOPED_TRACE(I);
    const auto& [Folder, Name] = Added[static_cast<std::size_t>(I)];
    EXPECT_EQ(List[I], Folder + "\\" + Name);
    EXPECT_EQ(List.Strings(I), List[I]);
  }
  EXPECT_THROW(List.Strings(List.Count()), std::out_of_range);
  EXPECT_THROW(List.Strings(-1), std::out_of_range);

  // Cleared, it starts over: the first folder of the next run is not taken for the old last one.
  List.Clear();
  EXPECT_EQ(List.Count(), 0);
  List.Add("Z:\\tmp", "y.mp3");
  ASSERT_EQ(List.Count(), 1);
  EXPECT_EQ(List[0], "Z:\\tmp\\y.mp3");
}

TEST(CandidateListTest, ManyRunsFindTheirFolder) {
  // Enough runs for the search over them to take several steps; folder F holds F % 4 names, so some hold
  // none.
  TCandidateList List;
  std::vector<std::string> Expected;
  for (int F = 0; F < 1000; ++F)
    for (int N = 0; N < F % 4; ++N) {
      const std::string Folder = "F:\\d" + std::to_string(F);
      const std::string Name = std::to_string(N) + ".mp3";
      List.Add(Folder, Name);
      Expected.push_back(Folder + "\\" + Name);
    }
  ASSERT_EQ(List.Count(), static_cast<int>(Expected.size()));
  for (int I = 0; I < List.Count(); ++I)
    ASSERT_EQ(List[I], Expected[static_cast<std::size_t>(I)]) << "index " << I;
}

TEST(CandidateListTest, NamesOverManyBlocksStayWhereTheyWereWrittenThroughMovesCopiesAndAppends) {
  // Names of growing length, one longer than a block, in many folders: far more than one block holds.
  TCandidateList List;
  std::vector<std::string> Expected;
  for (int I = 0; I < 40000; ++I) {
    const std::string Folder = "F:\\d" + std::to_string(I / 7);
    const std::string Name = std::string(static_cast<std::size_t>(I % 97), 'n') + std::to_string(I);
    List.Add(Folder, Name, I, {1, static_cast<std::uint64_t>(I)}, 2 * I);
    Expected.push_back(Folder + "\\" + Name);
  }
  const std::string Long(300 * 1024, 'L');
  List.Add("F:\\long", Long, 7);
  Expected.push_back("F:\\long\\" + Long);
  const std::string_view First = List.Name(0);

  const TCandidateList Moved = std::move(List);
  EXPECT_EQ(Moved.Name(0).data(), First.data()); // moved, not written again
  TCandidateList Copy = Moved;
  TCandidateList Joined;
  Joined.Add("A:\\x", "first.mp3");
  Joined.Append(Moved);
  Joined.Append(std::move(Copy)); // its names stay where the copy wrote them
  EXPECT_EQ(Copy.Count(), 0);
  ASSERT_EQ(Joined.Count(), 1 + 2 * Moved.Count());
  for (int I = 0; I < Moved.Count(); ++I) {
    const auto At = static_cast<std::size_t>(I);
    ASSERT_EQ(Moved[I], Expected[At]) << I;
    ASSERT_EQ(Joined[1 + I], Expected[At]) << I;
    ASSERT_EQ(Joined[1 + Moved.Count() + I], Expected[At]) << I;
    ASSERT_EQ(Joined.Size(1 + I), Moved.Size(I));
    ASSERT_EQ(Joined.Identity(1 + Moved.Count() + I), Moved.Identity(I));
    ASSERT_EQ(Joined.ModifiedNs(1 + I), Moved.ModifiedNs(I));
  }
  EXPECT_EQ(Joined[0], "A:\\x\\first.mp3");
  // The runs of the appended lists are runs of the whole, each folder's first candidate where it was.
  EXPECT_EQ(Joined.Runs(), 1 + 2 * Moved.Runs());
  EXPECT_EQ(Joined.RunFolder(1), Moved.RunFolder(0));
  EXPECT_EQ(Joined.RunFirst(1 + Moved.Runs()), 1 + Moved.Count());
}

TEST(CandidateListTest, AnAppendedListThatGoesOnInTheLastFolderGoesOnInItsRun) {
  // Taken whole or copied, the folder ending one list and starting the next is one run.
  for (const bool Whole : {true, false}) {
    SCOPED_TRACE(Whole ? "moved" : "copied");
    TCandidateList Joined, Other;
    Joined.Add("F:\\a", "1.mp3");
    Joined.Add("F:\\b", "2.mp3");
    Other.Add("F:\\b", "3.ogg");
    Other.Add("F:\\c", "4.ogg");
    if (Whole)
      Joined.Append(std::move(Other));
    else
      Joined.Append(Other);
    ASSERT_EQ(Joined.Count(), 4);
    ASSERT_EQ(Joined.Runs(), 3u);
    EXPECT_EQ(Joined.RunFolder(1), "F:\\b");
    EXPECT_EQ(Joined.RunFirst(2), 3);
    EXPECT_EQ(Joined[2], "F:\\b\\3.ogg");
    EXPECT_EQ(Joined[3], "F:\\c\\4.ogg");
    EXPECT_THROW(Joined[4], std::out_of_range);
  }
}

} // namespace

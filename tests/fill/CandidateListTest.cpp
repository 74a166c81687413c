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

} // namespace

// Play numbers: their width, their text, and their place in the landing name.
#include "fill/PlayNumbers.h"
#include "fill/TargetNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr std::int64_t MiB = 1048576;

TEST(PlayNumbersTest, WidthFitsTheMostCopiesAFillCanMake) {
  // Columns: candidates, budget, smallest candidate's size, width.
  const std::vector<std::tuple<int, std::int64_t, std::int64_t, int>> Cases = {
      {0, 0, 0, 3},
      {5, 1000 * MiB, MiB, 3},
      {999, 1000 * MiB, MiB, 3},
      {1000, 1000 * MiB, MiB, 4},
      {1000, 999 * MiB, MiB, 3},       // the budget holds fewer than the candidates
      {50000, 16384 * MiB, 1, 5},      // tiny files: the candidates bound it
      {50000, 16384 * MiB, 0, 5},      // an empty file counts as one byte
      {2000000, 16384 * MiB, 1000, 7}, // 17,179,869 by the budget, 2,000,000 candidates
      {2147483647, INT64_MAX, 1, 10},
  };
  for (const auto& [Candidates, Budget, Smallest, Width] : Cases) {
    SCOPED_TRACE(std::to_string(Candidates) + " / " + std::to_string(Budget) + " / " +
                 std::to_string(Smallest));
    EXPECT_EQ(PlayNumberWidth(Candidates, Budget, Smallest), Width);
  }
}

TEST(PlayNumbersTest, PrefixedNamesSortAsTheyPlay) {
  EXPECT_EQ(PlayNumberPrefix(7, 3), "007 ");
  EXPECT_EQ(PlayNumberPrefix(1, 4), "0001 ");
  EXPECT_EQ(PlayNumberPrefix(12345, 3), "12345 ");
  // Names that would sort otherwise by themselves.
  const std::vector<std::string> Sources = {"Zebra.mp3", "abc.mp3", "10 Tracks.mp3", "1.mp3", "_x.mp3"};
  const int Width = PlayNumberWidth(1200, 10000 * MiB, MiB);
  std::vector<std::string> Landed;
  for (int N = 1; N <= 1200; ++N)
    Landed.push_back(LandingName(Sources[static_cast<std::size_t>(N) % Sources.size()], "mp3",
                                 TNameForm::Safe, 1, TNameLimit::Utf16Units255, PlayNumberPrefix(N, Width)));
  std::vector<std::string> Sorted = Landed;
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(Sorted, Landed);
}

TEST(PlayNumbersTest, TheNumberIsPartOfTheLandingName) {
  const std::string Prefix = PlayNumberPrefix(42, 4);
  const TNameLimit Units = TNameLimit::Utf16Units255;
  // Columns: name, form, twin number, landing name.
  const std::vector<std::tuple<std::string, TNameForm, int, std::string>> Cases = {
      {"Song.mp3", TNameForm::AsFound, 1, "0042 Song.mp3"},
      {"Song.mp3", TNameForm::Safe, 2, "0042 Song (2).mp3"},
      {"a:b.mp3", TNameForm::Safe, 1, "0042 a_b.mp3"},
      {"\xC3\xA9t\xC3\xA9.mp3", TNameForm::PlainAscii, 1, "0042 ete.mp3"},
      // Behind the number a device stem is no device name.
      {"con.mp3", TNameForm::Safe, 1, "0042 con.mp3"},
      {"...mp3", TNameForm::Safe, 1, "0042 _.mp3"},
  };
  for (const auto& [Name, Form, Number, Expected] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(LandingName(Name, "mp3", Form, Number, Units, Prefix), Expected);
  }
  // A long name is cut in its stem: the number and the extension stay whole, within the limit.
  const std::string Long = std::string(300, 'x') + ".flac";
  const std::string Cut = LandingName(Long, "flac", TNameForm::Safe, 3, Units, Prefix);
  EXPECT_EQ(Cut.size(), 255u);
  EXPECT_EQ(Cut.rfind("0042 xxx", 0), 0u) << Cut;
  EXPECT_EQ(Cut.substr(Cut.size() - 10), "x (3).flac") << Cut;
  // Nor is a name of only an extension too long left without its number.
  const std::string AllTail = "a." + std::string(300, 'e');
  const std::string Tail = LandingName(AllTail, std::string(300, 'e'), TNameForm::Safe, 1, Units, Prefix);
  EXPECT_LE(Tail.size(), 255u);
  EXPECT_EQ(Tail.rfind("0042 _.", 0), 0u) << Tail;
}

} // namespace

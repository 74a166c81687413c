// Fresh picks: the round and the fresh candidates a history gives, the history a fill leaves, and the
// pools the fill draws from.
#include "fill/FreshRotation.h"
#include "fill/PickPool.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::int64_t kAny = std::int64_t{1} << 40; // every candidate fits

std::vector<int> FreshOnes(const TFreshRotation& R, int Count) {
  std::vector<int> Fresh;
  for (int I = 0; I < Count; ++I)
    if (R.Fresh(I)) Fresh.push_back(I);
  return Fresh;
}

TEST(FreshRotationTest, CandidatesFromTheirCollectionFolder) {
  const std::vector<std::string> Roots = {"D:\\Music\\", "D:\\Music\\Rock\\", "E:\\"};
  // Columns: candidate, path in the history.
  const std::pair<const char*, const char*> Rows[] = {
      {"D:\\Music\\Rock\\a.mp3", "Rock/a.mp3"}, // the first entry that holds it
      {"d:\\music\\b.mp3", "b.mp3"},            // the search keeps the case the settings wrote
      {"E:\\\\c.mp3", "c.mp3"},                 // a drive root's files come with two backslashes
      {"E:\\x\\y\\d.mp3", "x/y/d.mp3"},
      {"F:\\elsewhere\\e.mp3", "e.mp3"},
      {"D:\\Musical\\f.mp3", "f.mp3"}, // a longer folder name is no folder below
  };
  for (const auto& [Candidate, Path] : Rows) {
    SCOPED_TRACE(Candidate);
    EXPECT_EQ(CollectionPath(Candidate, Roots), Path);
  }
  EXPECT_EQ(CollectionRoots("D:\\Music;E:\\;D:\\Music\\Rock\\"),
            (std::vector<std::string>{"D:\\Music\\", "E:\\", "D:\\Music\\Rock\\"}));
  EXPECT_EQ(UnixSeconds(116444736000000000ull), 0);
  EXPECT_EQ(UnixSeconds(116444736000000000ull + 15000000), 1);
  EXPECT_EQ(UnixSeconds(116444736000000000ull + 17000000000000000ull), 1700000000);
}

TEST(FreshRotationTest, TheRoundAndItsFreshCandidates) {
  const std::vector<TFreshSource> Sources = {
      {"a.mp3", 10, 100}, {"b.mp3", 20, 200}, {"c.mp3", 30, 300}, {"big.mp3", 900, 400}};
  const std::int64_t Largest = 100; // big.mp3 never fits
  struct Row {
    const char* What;
    std::vector<THistoryLine> Lines;
    int Round;
    bool Starts;
    std::vector<int> Fresh;
  };
  const Row Rows[] = {
      {"no history", {}, 1, true, {0, 1, 2, 3}},
      {"two landed in round 1", {{1, 10, 100, "a.mp3", ""}, {1, 20, 200, "b.mp3", ""}}, 1, false, {2, 3}},
      {"every one that fits landed: round 2",
       {{1, 10, 100, "a.mp3", ""}, {1, 20, 200, "b.mp3", ""}, {1, 30, 300, "c.mp3", ""}},
       2,
       true,
       {0, 1, 2, 3}},
      {"the highest matching round is current",
       {{1, 10, 100, "a.mp3", ""}, {1, 20, 200, "b.mp3", ""}, {2, 30, 300, "c.mp3", ""}},
       2,
       false,
       {0, 1, 3}},
      {"extras do not count in the round",
       {{1, 10, 100, "a.mp3", ""}, {0, 20, 200, "b.mp3", ""}},
       1,
       false,
       {1, 2, 3}},
      {"another collection's rounds are its own",
       {{7, 10, 100, "other/a.mp3", ""}, {1, 10, 100, "a.mp3", ""}},
       1,
       false,
       {1, 2, 3}},
      {"a changed, resized or moved file is fresh",
       {{1, 10, 101, "a.mp3", ""}, {1, 21, 200, "b.mp3", ""}, {1, 30, 300, "C.mp3", ""}},
       1,
       true,
       {0, 1, 2, 3}},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(R.What);
    THistory History;
    History.Lines = R.Lines;
    const TFreshRotation Rotation(Sources, History, Largest);
    EXPECT_EQ(Rotation.Round(), R.Round);
    EXPECT_EQ(Rotation.StartsRound(), R.Starts);
    EXPECT_EQ(FreshOnes(Rotation, 4), R.Fresh);
    EXPECT_EQ(Rotation.FreshCount(), static_cast<int>(R.Fresh.size()));
  }
}

TEST(FreshRotationTest, ACandidateLeftOutByItsTagsHoldsNoRoundOpen) {
  const std::vector<TFreshSource> Sources = {{"a.mp3", 10, 100}, {"book.mp3", 20, 200}};
  THistory History;
  History.Lines = {{1, 10, 100, "a.mp3", ""}};
  // book.mp3 never lands while the settings leave it out: round 1 is over without it.
  EXPECT_EQ(TFreshRotation(Sources, History, 100, {1}).Round(), 2);
  EXPECT_EQ(TFreshRotation(Sources, History, 100).Round(), 1);
}

TEST(FreshRotationTest, NoCandidateThatFitsKeepsTheRoundOpen) {
  // Counting a round up at every fill would make every candidate fresh at every fill.
  THistory History;
  History.Lines = {{3, 900, 1, "big.mp3", ""}};
  const TFreshRotation Rotation({{"big.mp3", 900, 1}}, History, 100);
  EXPECT_EQ(Rotation.Round(), 3);
  EXPECT_FALSE(Rotation.StartsRound());
}

TEST(FreshRotationTest, TheHistoryAFillLeaves) {
  const std::vector<TFreshSource> Sources = {{"a.mp3", 10, 100}, {"b.mp3", 20, 200}, {"a.mp3", 10, 100}};
  THistory Old;
  // Another collection's line, a line of a file since changed, and this collection's round 1, done.
  Old.Lines = {{5, 1, 1, "other.mp3", "5\t1\t1\tother.mp3"},
               {1, 10, 99, "a.mp3", "1\t10\t99\ta.mp3"},
               {1, 10, 100, "a.mp3", "1\t10\t100\ta.mp3"},
               {0, 20, 200, "b.mp3", "x\t20\t200\tb.mp3"},
               {1, 20, 200, "b.mp3", "1\t20\t200\tb.mp3"}};
  const TFreshRotation Rotation(Sources, Old, kAny);
  ASSERT_EQ(Rotation.Round(), 2);
  // The same file listed twice is one candidate of the round.
  EXPECT_EQ(Rotation.FreshCount(), 3);
  const std::vector<THistoryLine> Landed = {Rotation.Landing(1, 20, 200), Rotation.Landing(0, 11, 150)};
  EXPECT_EQ(Landed[0].Round, 2);
  EXPECT_EQ(Landed[1].Path, "a.mp3");
  EXPECT_EQ(Landed[1].Size, 11); // what the copy found, not what the search did
  // A new round: this collection's earlier lines go; the others stay as they were.
  EXPECT_EQ(HistoryText(Rotation.Next(Old, Landed)), "trovamel-history 2\n"
                                                     "5\t1\t1\tother.mp3\n"
                                                     "1\t10\t99\ta.mp3\n"
                                                     "2\t20\t200\tb.mp3\n"
                                                     "2\t11\t150\ta.mp3\n");

  // Within a round nothing goes, and a candidate landed already in it lands as an extra.
  THistory Open;
  Open.Lines = {{1, 10, 100, "a.mp3", ""}};
  const TFreshRotation Within(Sources, Open, kAny);
  EXPECT_EQ(Within.Landing(0, 10, 100).Round, 0);
  EXPECT_EQ(Within.Landing(1, 20, 200).Round, 1);
  EXPECT_EQ(Within.Next(Open, {Within.Landing(0, 10, 100)}).Lines.size(), 2u);

  // Within a round this collection's extras go, other collections' stay, and the files on the target
  // are no sources.
  THistory Extras;
  Extras.Lines = {{1, 10, 100, "a.mp3", ""},
                  {0, 10, 100, "a.mp3", ""},
                  {0, 1, 1, "other.mp3", ""},
                  {0, 10, 100, "a.mp3", "", THistoryKind::Copy}};
  const TFreshRotation WithExtras(Sources, Extras, kAny);
  EXPECT_EQ(WithExtras.Round(), 1);
  EXPECT_EQ(HistoryText(WithExtras.Next(Extras, {})),
            "trovamel-history 2\n1\t10\t100\ta.mp3\nx\t1\t1\tother.mp3\n");
}

TEST(FreshRotationTest, ACandidateTriedInItsRoundEndsItAndIsFreshInTheNext) {
  // b landed in round 4; a was tried in it and failed: the round is over, and both are fresh in 5.
  const std::vector<TFreshSource> Sources = {{"a.mp3", 10, 100}, {"b.mp3", 20, 200}};
  THistory Old;
  Old.Lines = {{4, 20, 200, "b.mp3", ""}, {4, 10, 100, "a.mp3", "", THistoryKind::Tried}};
  const TFreshRotation Rotation(Sources, Old, kAny);
  EXPECT_EQ(Rotation.Round(), 5);
  EXPECT_TRUE(Rotation.StartsRound());
  EXPECT_EQ(Rotation.FreshCount(), 2);
  EXPECT_TRUE(Rotation.Next(Old, {}).Lines.empty());
  EXPECT_EQ(HistoryLineText(Rotation.Tried(0)), "tried\t5\t10\t100\ta.mp3");

  // Tried in an earlier round only: it holds the current one open still.
  Old.Lines = {{4, 20, 200, "b.mp3", ""}, {3, 10, 100, "a.mp3", "", THistoryKind::Tried}};
  const TFreshRotation Open(Sources, Old, kAny);
  EXPECT_EQ(Open.Round(), 4);
  EXPECT_TRUE(Open.Fresh(0));
  EXPECT_FALSE(Open.Fresh(1));
}

// Today's pool of slots: a vector, the drawn slot filled with the last, a failed copy pushed back.
TEST(FreshRotationTest, APoolWithoutFreshPicksDrawsAsBefore) {
  std::mt19937_64 Random(42), Same(42);
  std::vector<int> Before(50);
  for (int I = 0; I < 50; ++I)
    Before[static_cast<std::size_t>(I)] = I;
  TPickPools Pools(50);
  std::vector<int> Out;
  for (int Step = 0; Step < 200 && !Before.empty(); ++Step) {
    std::uniform_int_distribution<std::size_t> Pick(0, Before.size() - 1);
    const std::size_t Slot = Pick(Random);
    const int Index = Before[Slot];
    const TPickPool& Pool = Pools.DrawFrom(kAny);
    ASSERT_EQ(Pool.Size(), Before.size());
    std::uniform_int_distribution<std::size_t> Again(0, Pool.Size() - 1);
    ASSERT_EQ(Pool.At(Again(Same)), Index) << "step " << Step;
    if (Step % 3 == 0) continue; // a miss: stays in the pool
    Before[Slot] = Before.back();
    Before.pop_back();
    Pools.Leave(Index);
    if (Step % 7 == 0) { // a failed copy, given back
      Before.push_back(Index);
      Pools.Return(Index, false);
    }
  }
}

// Fills of a collection, each drawing as the fill does with a budget: every candidate lands once
// before any lands twice, and each round ends within the fills its bytes need and one more.
TEST(FreshRotationTest, EveryCandidateLandsOnceBeforeAnyLandsTwice) {
  std::mt19937_64 Random(7);
  std::vector<TFreshSource> Sources;
  std::vector<std::int64_t> Sizes;
  std::int64_t Total = 0;
  for (int I = 0; I < 60; ++I) {
    const std::int64_t Size = 1 + static_cast<std::int64_t>(Random() % 100);
    Sources.push_back({"s" + std::to_string(I) + ".mp3", Size, 1000 + I});
    Sizes.push_back(Size);
    Total += Size;
  }
  const std::int64_t Budget = 700;
  THistory History;
  std::map<int, std::vector<int>> LandedInRound; // round -> candidates
  int Fills = 0;
  while (LandedInRound.size() < 3 && Fills < 50) {
    ++Fills;
    THistory Read;
    ASSERT_TRUE(ParseHistory(HistoryText(History), Read));
    const TFreshRotation Rotation(Sources, Read, Budget - 1);
    TPickPools Pools(static_cast<int>(Sources.size()));
    Pools.SetFresh(Sizes, [&](int I) { return Rotation.Fresh(I); });
    std::int64_t Copied = 0;
    std::vector<THistoryLine> Landed;
    for (int Misses = 0; Misses < 16 && !Pools.Empty();) {
      const TPickPool& Pool = Pools.DrawFrom(Budget - Copied - 1);
      std::uniform_int_distribution<std::size_t> Pick(0, Pool.Size() - 1);
      const int Index = Pool.At(Pick(Random));
      const std::int64_t Size = Sizes[static_cast<std::size_t>(Index)];
      if (Size >= Budget - Copied) {
        ++Misses;
        continue;
      }
      Copied += Size;
      Pools.Leave(Index);
      Landed.push_back(Rotation.Landing(Index, Size, Sources[static_cast<std::size_t>(Index)].Modified));
      if (Landed.back().Round != 0) LandedInRound[Landed.back().Round].push_back(Index);
    }
    History = Rotation.Next(Read, Landed);
  }
  ASSERT_GE(LandedInRound.size(), 3u);
  const int MostFills = static_cast<int>((Total + Budget - 1) / Budget) + 1;
  int RoundsDone = 0;
  for (auto& [Round, Indices] : LandedInRound) {
    SCOPED_TRACE(Round);
    std::sort(Indices.begin(), Indices.end());
    EXPECT_EQ(std::adjacent_find(Indices.begin(), Indices.end()), Indices.end()) << "one landed twice";
    if (Round < static_cast<int>(LandedInRound.size())) {
      EXPECT_EQ(Indices.size(), Sources.size()) << "a round ended without every candidate";
      ++RoundsDone;
    }
  }
  EXPECT_EQ(RoundsDone, 2);
  EXPECT_LE(Fills, 2 * MostFills + 1);
}

} // namespace

// Music as albums and artists: the albums the tags make and their play order, the artist-balanced
// draw, and the spaced play order, against what any order could do.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "fill/AlbumGroups.h"
#include "fill/MusicPicks.h"
#include "fill/PickPool.h"
#include "fill/SpacedOrder.h"

namespace {

TTrackFacts Track(const std::string& Folder, const std::string& Name, std::optional<std::string> AlbumArtist,
                  std::optional<std::string> Artist, std::optional<std::string> Album,
                  std::optional<int> Disc = std::nullopt, std::optional<int> Track = std::nullopt) {
  return {Folder, Name, std::move(AlbumArtist), std::move(Artist), std::move(Album), Disc, Track};
}

// The albums as the names of their members, in play order.
std::vector<std::vector<std::string>> Names(const std::vector<TTrackFacts>& Facts, const TAlbums& Albums) {
  std::vector<std::vector<std::string>> Out;
  for (const std::vector<int>& Album : Albums.Members) {
    Out.emplace_back();
    for (const int I : Album)
      Out.back().push_back(Facts[static_cast<std::size_t>(I)].Name);
  }
  return Out;
}

TEST(MusicPicksTest, AlbumsGroupByArtistAndAlbumAndPlayInDiscTrackNameOrder) {
  const std::vector<TTrackFacts> Facts = {
      // Two discs, listed out of order; a track without a number plays after the numbered ones of
      // its disc, and two without numbers by name.
      Track("/m/Opera", "b.mp3", std::nullopt, "Verdi", "Aida", 2, 1),
      Track("/m/Opera", "z.mp3", std::nullopt, "Verdi", "Aida", 1, 2),
      Track("/m/Opera", "y.mp3", std::nullopt, "Verdi", "Aida", 1, std::nullopt),
      Track("/m/Opera", "a.mp3", std::nullopt, "Verdi", "Aida", 1, 1),
      Track("/m/Opera", "x.mp3", std::nullopt, "Verdi", "Aida", 1, std::nullopt),
      // A compilation over two folders: one album artist, the tracks' own artists differ.
      Track("/m/Hits/CD1", "1.mp3", "Various", "Ann", "Hits", 1, 1),
      Track("/m/Hits/CD2", "1.mp3", "Various", "Bob", "Hits", 2, 1),
      // One title by two artists in one folder: two albums.
      Track("/m/Mixed", "g1.mp3", std::nullopt, "Gold", "Greatest", std::nullopt, 1),
      Track("/m/Mixed", "s1.mp3", std::nullopt, "Silver", "Greatest", std::nullopt, 1),
      Track("/m/Mixed", "g2.mp3", std::nullopt, "Gold", "Greatest", std::nullopt, 2),
      // No album tag: the folder is the album, whatever the artists.
      Track("/m/Loose", "b.mp3", std::nullopt, "Ann", std::nullopt),
      Track("/m/Loose", "a.mp3", std::nullopt, "Bob", std::nullopt),
      Track("/m/Loose", "c.mp3", std::nullopt, std::nullopt, std::nullopt),
  };
  const TAlbums Albums = GroupAlbums(Facts);
  const std::vector<std::vector<std::string>> Want = {
      {"a.mp3", "z.mp3", "x.mp3", "y.mp3", "b.mp3"},
      {"1.mp3", "1.mp3"},
      {"g1.mp3", "g2.mp3"},
      {"s1.mp3"},
      {"a.mp3", "b.mp3", "c.mp3"},
  };
  EXPECT_EQ(Names(Facts, Albums), Want);
  EXPECT_EQ(Albums.Members[1], (std::vector<int>{5, 6}));
  ASSERT_EQ(Albums.AlbumOf.size(), Facts.size());
  for (std::size_t A = 0; A < Albums.Members.size(); ++A)
    for (const int I : Albums.Members[A])
      EXPECT_EQ(Albums.AlbumOf[static_cast<std::size_t>(I)], static_cast<int>(A));
}

TEST(MusicPicksTest, AnArtistIsTheAlbumArtistElseTheArtistElseTheFolder) {
  EXPECT_EQ(ArtistKey(Track("/m", "a", "Various", "Ann", "Hits")),
            ArtistKey(Track("/n", "b", "Various", "Bob", "X")));
  EXPECT_EQ(ArtistKey(Track("/m", "a", std::nullopt, "Ann", "Hits")),
            ArtistKey(Track("/n", "b", "Ann", "Bob", std::nullopt)));
  EXPECT_EQ(ArtistKey(Track("/m", "a", std::nullopt, std::nullopt, "Hits")),
            ArtistKey(Track("/m", "b", std::nullopt, std::nullopt, std::nullopt)));
  // A folder named as an artist is not that artist.
  EXPECT_NE(ArtistKey(Track("Ann", "a", std::nullopt, std::nullopt, std::nullopt)),
            ArtistKey(Track("/m", "b", std::nullopt, "Ann", std::nullopt)));
  EXPECT_EQ(GroupNumbers({"x", "y", "x", "z", "y"}), (std::vector<int>{0, 1, 0, 2, 1}));
}

TEST(MusicPicksTest, AnAlbumIsLeftOutWholeWhenOneFileIsOrWhenItIsLargerThanTheBudget) {
  // Without tags each folder is an album, of its artist the folder.
  TCandidateList Candidates;
  const std::vector<std::pair<std::string, std::int64_t>> Files = {{"A", 10}, {"A", 10}, {"B", 30},
                                                                   {"B", 20}, {"C", 5},  {"D", 40}};
  for (std::size_t I = 0; I < Files.size(); ++I)
    Candidates.Add("T:\\" + Files[I].first, std::to_string(I) + ".mp3", Files[I].second,
                   TFileIdentity{1, I + 1}, 0);
  const TMusicPicks Music(Candidates, nullptr, true, false, false);
  EXPECT_EQ(Music.UnitOf(1), 0);
  EXPECT_EQ(Music.UnitOf(3), 2);
  EXPECT_EQ(Music.UnitBytes(3), 50);
  EXPECT_EQ(Music.ArtistOf(1), Music.ArtistOf(0));
  EXPECT_NE(Music.ArtistOf(2), Music.ArtistOf(0));
  // Columns: left out before, the budget, left out whole.
  const std::vector<std::tuple<std::vector<int>, std::int64_t, std::vector<int>>> Rows = {
      {std::vector<int>{}, 100, std::vector<int>{}},
      {{1}, 100, {0, 1}},
      {{4}, 50, {2, 3, 4}}, // B's 50 bytes are the whole budget
      {std::vector<int>{}, 40, {2, 3, 5}},
  };
  for (const auto& [Before, Budget, Whole] : Rows)
    EXPECT_EQ(Music.WholeAlbumsOf(Before, Budget), Whole)
        << ::testing::PrintToString(Before) << " " << Budget;
  // Each file is its own unit without whole albums.
  const TMusicPicks PerFile(Candidates, nullptr, false, true, false);
  EXPECT_EQ(PerFile.UnitOf(1), 1);
}

TEST(MusicPicksTest, ABalancedPoolDrawsEachGroupWithEqualChance) {
  // Group 0 holds 200 candidates, groups 1 to 4 ten each.
  std::vector<int> GroupOf(240);
  for (int I = 200; I < 240; ++I)
    GroupOf[static_cast<std::size_t>(I)] = 1 + (I - 200) / 10;
  TPickPools Pools(240);
  Pools.SetGroups(GroupOf);
  std::mt19937_64 Random(7);
  std::map<int, int> Drawn;
  const int Draws = 10000;
  for (int D = 0; D < Draws; ++D)
    ++Drawn[GroupOf[static_cast<std::size_t>(Pools.DrawFrom(0).Draw(Random))]];
  for (int G = 0; G < 5; ++G)
    EXPECT_NEAR(Drawn[G], Draws / 5, Draws / 25) << "group " << G;
  // A group whose candidates have all left is never drawn; the others share its chance.
  for (int I = 200; I < 210; ++I)
    Pools.Leave(I);
  Drawn.clear();
  for (int D = 0; D < Draws; ++D)
    ++Drawn[GroupOf[static_cast<std::size_t>(Pools.DrawFrom(0).Draw(Random))]];
  EXPECT_EQ(Drawn.count(1), 0u);
  EXPECT_NEAR(Drawn[0], Draws / 4, Draws / 20);
  // Given back, it is drawn again.
  Pools.Return(205, false);
  bool Again = false;
  for (int D = 0; D < 1000 && !Again; ++D)
    Again = Pools.DrawFrom(0).Draw(Random) == 205;
  EXPECT_TRUE(Again);

  // With fresh picks the fresh pool is balanced too: only group 0 and group 2 are fresh.
  TPickPools Fresh(240);
  Fresh.SetGroups(GroupOf);
  Fresh.SetFresh(std::vector<std::int64_t>(240, 1), [](int I) { return I < 100 || (I >= 210 && I < 220); });
  Drawn.clear();
  for (int D = 0; D < Draws; ++D)
    ++Drawn[GroupOf[static_cast<std::size_t>(Fresh.DrawFrom(1).Draw(Random))]];
  EXPECT_EQ(Drawn.size(), 2u);
  EXPECT_NEAR(Drawn[2], Draws / 2, Draws / 20);
}

TEST(MusicPicksTest, AnUngroupedPoolDrawsAsTheSlotsAlwaysDid) {
  // A seeded run replays the draws of earlier releases: one uniform slot of the pool.
  TPickPools Pools(50);
  for (int I = 0; I < 50; I += 3)
    Pools.Leave(I);
  std::mt19937_64 Random(11), Replay(11);
  for (int D = 0; D < 100; ++D) {
    const TPickPool& Pool = Pools.DrawFrom(0);
    const int Slot = static_cast<int>(std::uniform_int_distribution<std::size_t>(0, Pool.Size() - 1)(Replay));
    ASSERT_EQ(Pool.Draw(Random), Pool.At(static_cast<std::size_t>(Slot)));
  }
}

// The fewest neighbours of one group over every order of Groups.
int FewestPossible(std::vector<int> Groups) {
  std::vector<int> Order(Groups.size());
  for (std::size_t I = 0; I < Order.size(); ++I)
    Order[I] = static_cast<int>(I);
  int Best = static_cast<int>(Groups.size());
  std::sort(Groups.begin(), Groups.end());
  do {
    int Count = 0;
    for (std::size_t I = 1; I < Groups.size(); ++I)
      Count += Groups[I - 1] == Groups[I];
    Best = std::min(Best, Count);
  } while (std::next_permutation(Groups.begin(), Groups.end()));
  return Best;
}

TEST(MusicPicksTest, TheSpacedOrderHasTheFewestNeighboursOfOneArtistAnyOrderAllows) {
  // Four artists picked evenly: no two plays of one artist side by side, whatever order they came in.
  const std::vector<int> Even = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3};
  EXPECT_EQ(SameNeighbours(Even, SpacedOrder(Even)), 0);
  // Skewed: 6 of one artist, 2 others: 3 neighbours at the least (A x A x A A A A is not it).
  const std::vector<int> Skewed = {0, 0, 0, 0, 0, 0, 1, 2};
  EXPECT_EQ(SameNeighbours(Skewed, SpacedOrder(Skewed)), 3);
  // Every small pick against every order of it.
  std::mt19937 Random(3);
  for (int Case = 0; Case < 300; ++Case) {
    std::vector<int> Groups(1 + Random() % 8);
    const unsigned Artists = 1 + Random() % 4;
    for (int& G : Groups)
      G = static_cast<int>(Random() % Artists) * 7; // group numbers need not be dense
    const std::vector<int> Order = SpacedOrder(Groups);
    std::vector<int> Sorted = Order;
    std::sort(Sorted.begin(), Sorted.end());
    for (std::size_t I = 0; I < Sorted.size(); ++I)
      ASSERT_EQ(Sorted[I], static_cast<int>(I)) << "each item once";
    ASSERT_EQ(SameNeighbours(Groups, Order), FewestPossible(Groups)) << ::testing::PrintToString(Groups);
    // Within an artist, its items keep their given order (an album's own order, a pick's).
    std::map<int, int> LastOf;
    for (const int Item : Order) {
      const int G = Groups[static_cast<std::size_t>(Item)];
      if (LastOf.count(G)) {
        ASSERT_LT(LastOf[G], Item);
      }
      LastOf[G] = Item;
    }
  }
  EXPECT_TRUE(SpacedOrder({}).empty());
}

} // namespace

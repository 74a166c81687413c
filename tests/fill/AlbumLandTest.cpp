// Whole albums and the spaced order on a real landing over tagged audio: an album a failure cuts short
// leaves none of its files, its play numbers and playlist lines given again to what lands; copies that
// wait for the spaced order move the bar meanwhile.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fill/FillLand.h"
#include "fill/FillPlan.h"
#include "fill/MusicPicks.h"
#include "fill/TagPass.h"
#include "tests/support/FileContents.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

class AlbumLandTest : public ::testing::Test {
protected:
  void SetUp() override {
    MapDrive('S', FStick.Path());
    FExtensions.Add("mp3");
  }
  void TearDown() override { MapDrive('S', ""); }

  // Track Number of Album by Artist, in the music folder as Name; false (skipped) without lame.
  bool Track(const std::string& Name, const std::string& Artist, const std::string& Album, int Number) {
    const std::string Why = MakeTaggedAudio(TAudioFormat::Mp3, (fs::path(FMusic.Path()) / Name).string(),
                                            {Artist, "", Album, Name, "", Number});
    if (Why.empty()) return true;
    [&] { GTEST_SKIP() << Why; }();
    return false;
  }

  TCandidateList Candidates() const {
    TCandidateList List;
    std::vector<std::string> Names;
    for (const auto& E : fs::directory_iterator(FMusic.Path()))
      Names.push_back(E.path().filename().string());
    std::sort(Names.begin(), Names.end());
    for (const std::string& Name : Names) {
      const std::string Windows = ToWindowsPath((fs::path(FMusic.Path()) / Name).string());
      TFileFacts Facts;
      EXPECT_EQ(GetFileFacts(Windows, Facts), WinError::Success);
      List.Add(Windows.substr(0, Windows.rfind('\\')), Name, Facts.Size, Facts.Identity, Facts.ModifiedNs);
    }
    return List;
  }

  // Lands the candidates by album (or each file alone), numbered and with a playlist, spaced by
  // artist with Spacing; BeforeCopy sees each source as its copy starts, Landed each count the bar is
  // given.
  TFillReport Land(const std::function<void(const std::string&)>& BeforeCopy, bool Albums = true,
                   bool Spacing = false, std::function<void(std::int64_t)> Landed = nullptr) {
    const TCandidateList List = Candidates();
    TTagPassOptions Options;
    Options.ModulePath = TROVAMEL_TAG_MODULE;
    const TTagPassOutcome Tags = ReadCandidateTags(List, Options);
    const TMusicPicks Music(List, &Tags.Tags, Albums, false, Spacing);
    TTargetRoot Root;
    EXPECT_TRUE(Root.Open("S:\\"));
    const TPlanInputs Inputs{"S", &FExtensions, List.Count(), 0, 1 << 24, 5};
    TFillPlan Plan = PlanFill(Inputs, Root, nullptr);
    Plan.Layout.Numbered = true;
    Plan.Layout.Playlist = "p.m3u8";
    TcopyFile Copier;
    Copier.SetExclusive(true);
    Copier.SetFlushBehind(true);
    TFillReport Report;
    TFillLander Lander({Plan, List, FExtensions, Copier, Root, Report}, Plan.Room,
                       {[] { return false; }, BeforeCopy, std::move(Landed)});
    Lander.SetMusic(&Music);
    Lander.SetTags(&Tags.Tags, 0, {});
    Lander.Run();
    return Report;
  }

  // The stick's files, the playlist aside.
  std::set<std::string> OnStick() const {
    std::set<std::string> Names;
    for (const auto& E : fs::directory_iterator(FStick.Path()))
      if (E.path().filename() != "p.m3u8") Names.insert(E.path().filename().string());
    return Names;
  }

  // The playlist's entries, its comments aside.
  std::vector<std::string> Listed() const {
    std::vector<std::string> Entries;
    std::istringstream Text(ReadFile(fs::path(FStick.Path()) / "p.m3u8"));
    for (std::string Line; std::getline(Text, Line);)
      if (!Line.empty() && Line[0] != '#') Entries.push_back(Line.substr(0, Line.find('\r')));
    return Entries;
  }

  // The landed copies' sources' names, in play order, as the playlist lists the landed names.
  static std::vector<std::string> Played(const TFillReport& Report) {
    std::vector<std::string> Names;
    for (const TLandedCopy& Copy : Report.Copies)
      Names.push_back(Copy.Source.substr(Copy.Source.rfind('\\') + 1));
    return Names;
  }

  TTempDir FMusic{"trovamel-albums"}, FStick{"trovamel-albumstick"};
  TStringList FExtensions;
};

TEST_F(AlbumLandTest, AnAlbumCutShortByAFailureLeavesNoneOfItsFiles) {
  // Named against their track order: name order is not play order.
  if (!Track("c.mp3", "Ann", "Dawn", 1) || !Track("b.mp3", "Ann", "Dawn", 2) ||
      !Track("a.mp3", "Ann", "Dawn", 3) || !Track("y.mp3", "Bob", "Dusk", 1) ||
      !Track("x.mp3", "Bob", "Dusk", 2))
    return;
  const std::vector<std::string> Dawn = {"c.mp3", "b.mp3", "a.mp3"}, Dusk = {"y.mp3", "x.mp3"};

  // Dusk's second source goes as its copy starts: Dusk can never land whole, and none of it lands.
  {
    const TFillReport Report = Land([&](const std::string& Source) {
      if (Source.ends_with("\\x.mp3")) fs::remove(fs::path(FMusic.Path()) / "x.mp3");
    });
    EXPECT_EQ(Played(Report), Dawn);
    EXPECT_EQ(Report.FailedCopies, 1);
    EXPECT_EQ(OnStick(), (std::set<std::string>{"001 c.mp3", "002 b.mp3", "003 a.mp3"}));
    EXPECT_EQ(Listed(), (std::vector<std::string>{"001 c.mp3", "002 b.mp3", "003 a.mp3"}));
    if (!Track("x.mp3", "Bob", "Dusk", 2)) return;
    for (const auto& E : fs::directory_iterator(FStick.Path()))
      fs::remove(E.path());
  }

  // Dawn's second copy loses its temporary file before its name: its first, already named, goes
  // again, and Dawn lands whole when picked again, its numbers and lines those of what landed.
  bool Once = false;
  const TFillReport Report = Land([&](const std::string& Source) {
    if (!Source.ends_with("\\a.mp3") || std::exchange(Once, true)) return;
    std::string Last;
    for (const auto& E : fs::directory_iterator(FStick.Path()))
      if (E.path().extension() == ".part") Last = std::max(Last, E.path().filename().string());
    ASSERT_FALSE(Last.empty());
    fs::remove(fs::path(FStick.Path()) / Last);
  });
  ASSERT_TRUE(Once);
  EXPECT_EQ(Report.FailedCopies, 1);
  std::vector<std::string> Want = Dusk;
  Want.insert(Played(Report).front() == "c.mp3" ? Want.begin() : Want.end(), Dawn.begin(), Dawn.end());
  EXPECT_EQ(Played(Report), Want);
  std::set<std::string> Names;
  std::vector<std::string> Lines;
  for (std::size_t I = 0; I < Want.size(); ++I) {
    Names.insert(Format("%03zu ", I + 1) + Want[I]);
    Lines.push_back(Format("%03zu ", I + 1) + Want[I]);
    EXPECT_EQ(Report.Copies[I].PlayNumber, static_cast<int>(I + 1));
  }
  EXPECT_EQ(OnStick(), Names) << "a copy named and taken back leaves no file, and no number unused";
  EXPECT_EQ(Listed(), Lines);
}

TEST_F(AlbumLandTest, SpacedCopiesMoveTheBarWhileTheyWaitAndLandInTheSpacedOrder) {
  for (const auto& [Name, Artist] : std::vector<std::pair<std::string, std::string>>{
           {"a1.mp3", "Ann"}, {"a2.mp3", "Ann"}, {"a3.mp3", "Ann"}, {"b1.mp3", "Bob"}, {"b2.mp3", "Bob"}})
    if (!Track(Name, Artist, "", 0)) return;
  std::vector<std::int64_t> Told; // the bytes the bar is given, in turn
  const TFillReport Report =
      Land([](const std::string&) {}, false, true, [&](std::int64_t Counted) { Told.push_back(Counted); });
  ASSERT_EQ(Report.Copies.size(), 5u);
  // Ann, Bob, Ann, Bob, Ann: the only order without two of one artist side by side.
  std::vector<char> Artists;
  for (const std::string& Name : Played(Report))
    Artists.push_back(Name[0]);
  EXPECT_EQ(Artists, (std::vector<char>{'a', 'b', 'a', 'b', 'a'}));
  EXPECT_EQ(Listed().size(), 5u);
  // Five copies waited, each telling the bar what was copied, then five were named: the bar moved
  // before any copy had its name, and never went back.
  ASSERT_EQ(Told.size(), 10u);
  EXPECT_GT(Told[0], 0);
  for (std::size_t I = 1; I < Told.size(); ++I)
    EXPECT_GE(Told[I], Told[I - 1]) << I;
}

} // namespace

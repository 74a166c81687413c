// Fills that read tags, end to end: the built program over real tagged audio, its --json read back.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Types.h"
#include "tests/app/ProgramRun.h"
#include "tests/support/Spawn.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using TRun = TProgramRun;

class TagFillTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(FMusic);
    fs::create_directories(FStick);
  }

  // Makes Name in the music folder: a tone of Milliseconds tagged with Title and Genre. False (the
  // test skipped) when the encoder is missing.
  bool Track(const std::string& Name, int Milliseconds, const std::string& Genre = "Rock",
             TAudioFormat Format = TAudioFormat::Mp3) {
    const std::string Why =
        MakeTaggedAudio(Format, FMusic + "/" + Name + "." + ExtensionOf(Format),
                        {"Artist " + Name, "", "Album", Name, Genre, 1, 0, 2001}, Milliseconds);
    if (Why.empty()) return true;
    [&] { GTEST_SKIP() << Why; }();
    return false;
  }

  // Makes Relative (with its folders) in the music folder: a tone of Milliseconds, an MP3 tagged with
  // Tags. False (the test skipped) when lame is missing.
  bool Song(const std::string& Relative, const TAudioTags& Tags, int Milliseconds = 1000) {
    const fs::path Path = fs::path(FMusic) / Relative;
    fs::create_directories(Path.parent_path());
    const std::string Why = MakeTaggedAudio(TAudioFormat::Mp3, Path.string(), Tags, Milliseconds);
    if (Why.empty()) return true;
    [&] { GTEST_SKIP() << Why; }();
    return false;
  }

  void WriteSettings(const std::string& Keys) {
    std::ofstream(FSettings) << "[Drives]\nF=" << FStick << "\n[Default]\nDirectory=" << FMusic
                             << "\nLetter=F\nExt0=mp3\nExt1=opus\n"
                             << Keys;
  }

  // Runs Binary with the settings and --json, the cache in this test's folder.
  TRun Run(std::vector<std::string> Args, const std::string& Binary = TROVAMEL_BINARY, bool Json = true) {
    Args.insert(Args.begin(), {"--fill", "--seed", FSeed, "--settings", FSettings});
    if (Json) Args.insert(Args.begin() + 1, "--json");
    const std::string Out = FDir / "out", Err = FDir / "err";
    return FinishProgram(StartProgram(Binary, Args, Out, Err, FCache), Out, Err);
  }

  // The sum of the copies' durations in the document, in seconds.
  static double CopiesSeconds(const json& Document) {
    double Sum = 0;
    for (const json& Copy : Document["copies"])
      Sum += Copy["duration"].get<double>();
    return Sum;
  }

  TTempDir FDir{"trovamel-tagfill"};
  std::string FMusic = FDir / "music", FStick = FDir / "stick", FCache = FDir / "cache";
  std::string FSettings = FDir / "trovamel.ini";
  std::string FSeed = "7";
};

TEST_F(TagFillTest, ADurationFillLandsAtMostItsPlayingTimeAndTheCacheAnswersTheNextRun) {
  // 3 to 9 seconds each, 84 in all: a minute cannot take them all.
  for (int I = 0; I < 14; ++I)
    if (!Track("t" + std::to_string(I), (3 + I % 7) * 1000)) return;
  fs::create_directories(FStick + "/old");
  std::ofstream(FStick + "/old/gone.mp3") << "old";
  // No Size: the budget in bytes is the stick's room.
  WriteSettings("Duration=1m\n");
  const TRun Fill = Run({});
  ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
  const json& D = Fill.Document;
  EXPECT_EQ(D["plan"]["duration_budget"], 60.0);
  EXPECT_GT(D["plan"]["budget"].get<std::int64_t>(), 0);
  EXPECT_LE(D["plan"]["budget"].get<std::int64_t>(), D["plan"]["room"].get<std::int64_t>());
  EXPECT_EQ(D["plan"]["tags"]["read"], 14);
  EXPECT_EQ(D["plan"]["tags"]["without_duration"], 0);
  const double Total = D["totals"]["duration"].get<double>();
  EXPECT_NEAR(Total, CopiesSeconds(D), 0.01);
  // Short of the budget by less than the longest track, never past it.
  EXPECT_LE(Total, 60.0);
  EXPECT_GT(Total, 60.0 - 9.1);
  ASSERT_FALSE(D["copies"].empty());
  for (const json& Copy : D["copies"]) {
    EXPECT_TRUE(fs::exists(Copy["landed"].get<std::string>())) << Copy.dump();
    const std::string Title = Copy["title"];
    EXPECT_EQ(Copy["artist"], "Artist " + Title);
    EXPECT_EQ(Copy["album"], "Album");
  }
  EXPECT_FALSE(fs::exists(FStick + "/old/gone.mp3"));

  // The cache answers for every file: none is opened for its tags again, and the seeded dry run
  // foresees the same copies with their tags.
  const TRun Dry = Run({"--dry-run"});
  ASSERT_EQ(Dry.ExitCode, 0) << Dry.Err;
  EXPECT_EQ(Dry.Document["plan"]["tags"]["read"], 0);
  EXPECT_EQ(Dry.Document["plan"]["tags"]["from_cache"], 14);
  EXPECT_TRUE(Dry.Document["warnings"].empty()) << Dry.Document["warnings"].dump();
  ASSERT_EQ(Dry.Document["copies"].size(), D["copies"].size());
  for (std::size_t I = 0; I < D["copies"].size(); ++I) {
    EXPECT_EQ(Dry.Document["copies"][I]["title"], D["copies"][I]["title"]);
    EXPECT_EQ(Dry.Document["copies"][I]["duration"], D["copies"][I]["duration"]);
  }

  // A file retagged since is read again, alone.
  if (!Track("t3", 6000, "Jazz")) return;
  const TRun Retagged = Run({"--dry-run"});
  EXPECT_EQ(Retagged.Document["plan"]["tags"]["read"], 1);
  EXPECT_EQ(Retagged.Document["plan"]["tags"]["from_cache"], 13);

  // A damaged cache is set aside with a warning, and built again from the files.
  const fs::path CacheFile = fs::path(FCache) / "trovamel" / "tags";
  ASSERT_TRUE(fs::exists(CacheFile));
  fs::resize_file(CacheFile, fs::file_size(CacheFile) - 5);
  const TRun Damaged = Run({"--dry-run"});
  ASSERT_EQ(Damaged.ExitCode, 0) << Damaged.Err;
  EXPECT_EQ(Damaged.Document["plan"]["tags"]["read"], 14);
  ASSERT_EQ(Damaged.Document["warnings"].size(), 1u) << Damaged.Document["warnings"].dump();
  EXPECT_EQ(Damaged.Document["warnings"][0]["kind"], "tags");
  EXPECT_EQ(Run({"--dry-run"}).Document["plan"]["tags"]["from_cache"], 14);
}

TEST_F(TagFillTest, HoursAndMinutesAreOneBudgetOverLongTracks) {
  // Two long tones, each copied: 7 of 7 minutes and 7 of 8, 105 minutes in all.
  if (!Track("seven", 7 * 60000, "Rock", TAudioFormat::Opus) ||
      !Track("eight", 8 * 60000, "Rock", TAudioFormat::Opus))
    return;
  for (int I = 1; I < 7; ++I)
    for (const char* Name : {"seven", "eight"})
      fs::copy_file(FMusic + "/" + Name + ".opus", FMusic + "/" + Name + std::to_string(I) + ".opus");
  std::vector<json> Plans;
  for (const char* Duration : {"90m", "1h30m"}) {
    SCOPED_TRACE(Duration);
    WriteSettings(std::string("Size=1000\nDuration=") + Duration + "\n");
    const TRun Dry = Run({"--dry-run"});
    ASSERT_EQ(Dry.ExitCode, 0) << Dry.Err;
    const double Total = Dry.Document["totals"]["duration"].get<double>();
    EXPECT_LE(Total, 90 * 60.0);
    EXPECT_GT(Total, 82 * 60.0 - 1);
    Plans.push_back(Dry.Document["copies"]);
  }
  EXPECT_EQ(Plans[0], Plans[1]);

  // The dry run's text counts what it read and what it left out.
  WriteSettings("Size=1000\nDuration=1h30m\nExcludeGenre=Podcast\n");
  const TRun Text = Run({"--dry-run"}, TROVAMEL_BINARY, false);
  EXPECT_EQ(Text.ExitCode, 0) << Text.Err;
  EXPECT_NE(Text.Out.find("\nTags: 0 files read, 14 from the cache, 0 unreadable; left out: 0 by genre, 0 "
                          "without a playing time.\n"),
            std::string::npos)
      << Text.Out;
  EXPECT_NE(Text.Out.find(", playing 1:"), std::string::npos) << Text.Out;
}

TEST_F(TagFillTest, NoFileOfAnExcludedGenreLands) {
  const std::vector<std::pair<std::string, std::string>> Genres = {{"a", "Rock"},    {"b", "audiobook"},
                                                                   {"c", "Jazz"},    {"d", "Spoken Word"},
                                                                   {"e", "PODCAST"}, {"f", "Podcasts"}};
  for (const auto& [Name, Genre] : Genres)
    if (!Track(Name, 1000, Genre)) return;
  WriteSettings("Size=100\nExcludeGenre=Audiobook; Podcast ;Spoken Word\nPlaylist=car.m3u8\nNumbered=1\n");
  const TRun Fill = Run({});
  ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
  EXPECT_EQ(Fill.Document["plan"]["tags"]["excluded_by_genre"], 3);
  std::set<std::string> Landed;
  for (const auto& E : fs::directory_iterator(FStick))
    Landed.insert(E.path().filename().string());
  // A genre is matched whole: "Podcasts" is none of them.
  // The history records the playlist, for the next fill to clear.
  std::set<std::string> Want = {"car.m3u8", ".trovamel-history"};
  for (const json& Copy : Fill.Document["copies"])
    Want.insert(fs::path(Copy["landed"].get<std::string>()).filename().string());
  EXPECT_EQ(Landed, Want);
  ASSERT_EQ(Fill.Document["copies"].size(), 3u);
  // Each line of the playlist follows its track's own artist, title and playing time.
  std::stringstream Playlist;
  Playlist << std::ifstream(FStick + "/car.m3u8").rdbuf();
  std::string Expected = "#EXTM3U\r\n";
  for (const json& Copy : Fill.Document["copies"]) {
    const std::string Title = Copy["title"];
    EXPECT_NE(std::string("abcdef").find(Title), std::string::npos);
    EXPECT_NE(std::string("acf").find(Title), std::string::npos) << "excluded: " << Title;
    Expected += "#EXTINF:1,Artist " + Title + " - " + Title + "\r\n" +
                fs::path(Copy["landed"].get<std::string>()).filename().string() + "\r\n";
  }
  EXPECT_EQ(Playlist.str(), Expected);

  // Every file left out: refused before anything is deleted.
  WriteSettings("Size=100\nExcludeGenre=Rock;Jazz;Podcasts;Audiobook;Spoken Word;Podcast\n");
  const TRun AllOut = Run({});
  EXPECT_NE(AllOut.ExitCode, 0);
  EXPECT_TRUE(fs::exists(FStick + "/car.m3u8"));
}

TEST_F(TagFillTest, WithoutTagSettingsNoTagModuleIsNeeded) {
  if (!Track("a", 1000)) return;
  // The program alone in a folder: no tag module lies beside it.
  const std::string Alone = FDir / "alone";
  fs::create_directory(Alone);
  fs::copy_file(TROVAMEL_BINARY, Alone + "/trovamel");
  WriteSettings("Size=100\nPlaylist=car.m3u\n");
  const TRun Plain = Run({"--dry-run"}, Alone + "/trovamel");
  ASSERT_EQ(Plain.ExitCode, 0) << Plain.Err;
  EXPECT_TRUE(Plain.Document["plan"]["tags"].is_null());
  EXPECT_TRUE(Plain.Document["warnings"].empty());
  EXPECT_TRUE(Plain.Document["totals"]["duration"].is_null());
  EXPECT_FALSE(fs::exists(FCache + "/trovamel"));

  // A setting that needs tags says that none can be read, and leaves out what it cannot tell.
  WriteSettings("Size=100\nExcludeGenre=Podcast\n");
  const TRun Needs = Run({"--dry-run"}, Alone + "/trovamel");
  EXPECT_NE(Needs.ExitCode, 0);
  ASSERT_FALSE(Needs.Document["warnings"].empty());
  EXPECT_EQ(Needs.Document["warnings"][0]["kind"], "tags");
  EXPECT_NE(Needs.Document["warnings"][0]["text"].get<std::string>().find("No tags can be read"),
            std::string::npos);
}

// The copies of a document by their sources below the music folder, in the document's order.
std::vector<std::string> SourcesOf(const json& Document, const std::string& Music) {
  std::vector<std::string> Sources;
  for (const json& Copy : Document["copies"])
    Sources.push_back(Copy["source"].get<std::string>().substr(Music.size() + 1));
  return Sources;
}

// The playlist's entries, its comments aside, with "/" between folder and name.
std::vector<std::string> PlaylistEntries(const std::string& File) {
  std::vector<std::string> Entries;
  std::ifstream In(File);
  for (std::string Line; std::getline(In, Line);) {
    Line = Line.substr(0, Line.find('\r'));
    std::replace(Line.begin(), Line.end(), '\\', '/');
    if (!Line.empty() && Line[0] != '#') Entries.push_back(Line);
  }
  return Entries;
}

// Every copy lands in play order: numbered 1, 2, ... as the document lists them, its name opened by
// its number, and listed so by the playlist.
void ExpectPlayOrder(const json& Document, const std::string& Stick, const std::string& Playlist) {
  std::vector<std::string> Landed;
  int Number = 0;
  for (const json& Copy : Document["copies"]) {
    EXPECT_EQ(Copy["play_number"], ++Number) << Copy.dump();
    const std::string Path = Copy["landed"].get<std::string>().substr(Stick.size() + 1);
    EXPECT_EQ(std::stoi(fs::path(Path).filename().string()), Number) << Path;
    Landed.push_back(Path);
  }
  if (!Playlist.empty()) {
    EXPECT_EQ(PlaylistEntries(Stick + "/" + Playlist), Landed);
  }
}

TEST_F(TagFillTest, AlbumsLandWholeInDiscTrackAndNameOrderOrNotAtAll) {
  // Columns of TAudioTags: artist, album artist, album, title, genre, track, disc.
  const std::vector<std::pair<std::string, TAudioTags>> Songs = {
      // One album over two discs, its names against its play order.
      {"Opera/d.mp3", {"Verdi", "", "Aida", "d", "", 1, 1}},
      {"Opera/c.mp3", {"Verdi", "", "Aida", "c", "", 2, 1}},
      {"Opera/b.mp3", {"Verdi", "", "Aida", "b", "", 1, 2}},
      {"Opera/a.mp3", {"Verdi", "", "Aida", "a", "", 2, 2}},
      // A compilation over two folders: one album artist over the tracks' own.
      {"Hits/CD2/x.mp3", {"Bob", "Various", "Hits", "x2", "", 1, 2}},
      {"Hits/CD1/x.mp3", {"Ann", "Various", "Hits", "x1", "", 1, 1}},
      // One title by two artists in one folder: two albums.
      {"Same/g2.mp3", {"Gold", "", "Greatest", "g2", "", 2}},
      {"Same/s1.mp3", {"Silver", "", "Greatest", "s1", "", 1}},
      {"Same/g1.mp3", {"Gold", "", "Greatest", "g1", "", 1}},
  };
  for (const auto& [Path, Tags] : Songs)
    if (!Song(Path, Tags)) return;
  // Larger than the budget of 1 MiB, its files each far smaller: it never lands.
  for (const char* Name : {"1", "2", "3"})
    if (!Song(std::string("Long/") + Name + ".mp3", {"Huge", "", "Long", Name, "", std::stoi(Name)}, 50000))
      return;
  const std::vector<std::vector<std::string>> Albums = {
      {"Opera/d.mp3", "Opera/c.mp3", "Opera/b.mp3", "Opera/a.mp3"},
      {"Hits/CD1/x.mp3", "Hits/CD2/x.mp3"},
      {"Same/g1.mp3", "Same/g2.mp3"},
      {"Same/s1.mp3"},
  };
  // Each album once, whole and in its order, the budget taking them all; those that fit in a folder of
  // three in one folder.
  const auto ExpectWholeAlbums = [&](const json& Document) {
    const std::vector<std::string> Sources = SourcesOf(Document, FMusic);
    std::set<std::size_t> Seen;
    for (std::size_t At = 0; At < Sources.size();) {
      const auto Album = std::find_if(Albums.begin(), Albums.end(), [&](const std::vector<std::string>& A) {
        return A.front() == Sources[At];
      });
      ASSERT_NE(Album, Albums.end()) << Sources[At] << " starts no album";
      ASSERT_TRUE(Seen.insert(static_cast<std::size_t>(Album - Albums.begin())).second);
      ASSERT_LE(At + Album->size(), Sources.size());
      EXPECT_EQ(std::vector<std::string>(Sources.begin() + At, Sources.begin() + At + Album->size()), *Album);
      for (std::size_t I = At; Album->size() <= 3 && I < At + Album->size(); ++I)
        EXPECT_EQ(Document["copies"][I]["folder"], Document["copies"][At]["folder"]) << Sources[I];
      At += Album->size();
    }
    EXPECT_EQ(Seen.size(), Albums.size());
  };
  WriteSettings("Size=1\nPick=album\nNumbered=1\nPlaylist=car.m3u8\nFilesPerFolder=3\n");
  const TRun Fill = Run({});
  ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
  ExpectWholeAlbums(Fill.Document);
  ExpectPlayOrder(Fill.Document, FStick, "car.m3u8");

  // Spaced by artist, the albums stay whole; the seeded dry run foresees the fill.
  WriteSettings("Size=1\nPick=album\nSpacing=artist\nNumbered=1\nPlaylist=car.m3u8\nFilesPerFolder=3\n");
  const TRun Dry = Run({"--dry-run"});
  const TRun Spaced = Run({});
  ASSERT_EQ(Spaced.ExitCode, 0) << Spaced.Err;
  ExpectWholeAlbums(Spaced.Document);
  ExpectPlayOrder(Spaced.Document, FStick, "car.m3u8");
  EXPECT_EQ(SourcesOf(Dry.Document, FMusic), SourcesOf(Spaced.Document, FMusic));

  // Only the album larger than the budget: refused before anything is deleted.
  for (const auto& [Path, Tags] : Songs)
    fs::remove(fs::path(FMusic) / Path);
  const TRun TooLarge = Run({});
  EXPECT_EQ(TooLarge.ExitCode, 1);
  EXPECT_NE(TooLarge.Document["message"].get<std::string>().find("every album"), std::string::npos)
      << TooLarge.Out;
  EXPECT_TRUE(fs::exists(FStick + "/car.m3u8"));
}

TEST_F(TagFillTest, FreshAlbumsLandEachOnceBeforeAnyTwice) {
  // Four albums of 1, 2, 2 and 4 tracks of a second; fills of 5 seconds take one or two of them.
  std::map<std::string, std::size_t> Tracks = {{"One", 1}, {"Two", 2}, {"Pair", 2}, {"Four", 4}};
  for (const auto& [Album, Count] : Tracks)
    for (std::size_t T = 1; T <= Count; ++T)
      if (!Song(Album + "/" + std::to_string(T) + ".mp3",
                {"By " + Album, "", Album, std::to_string(T), "", static_cast<int>(T)}))
        return;
  WriteSettings("Duration=5s\nPick=album\nFresh=1\n");
  std::vector<std::string> Landed; // the albums in the order they landed, fill after fill
  for (int Fill = 0; Fill < 5; ++Fill) {
    FSeed = std::to_string(Fill + 1);
    const TRun Run = this->Run({});
    ASSERT_EQ(Run.ExitCode, 0) << Run.Err;
    const json& Copies = Run.Document["copies"];
    for (std::size_t At = 0; At < Copies.size();) {
      const std::string Album = Copies[At]["album"];
      const std::size_t Count = Tracks.at(Album);
      for (std::size_t T = 0; T < Count; ++T)
        ASSERT_EQ(Copies[At + T]["title"], std::to_string(T + 1)) << "fill " << Fill << ": " << Copies.dump();
      Landed.push_back(Album);
      At += Count;
    }
  }
  // Until every album has landed once, none lands again.
  std::set<std::string> Round;
  for (const std::string& Album : Landed) {
    if (Round.size() == Tracks.size()) Round.clear();
    EXPECT_TRUE(Round.insert(Album).second) << "landed twice in a round: " << testing::PrintToString(Landed);
  }
  EXPECT_GE(Landed.size(), Tracks.size()) << testing::PrintToString(Landed);
}

TEST_F(TagFillTest, SpacingPlaysOneArtistsFilesApartAsFarAsThePicksAllow) {
  // Columns: how many files each artist has, the fewest neighbours of one artist any order allows.
  const std::vector<std::pair<std::vector<int>, int>> Cases = {{{3, 3, 3, 3}, 0}, {{6, 1, 1}, 3}};
  for (const auto& [Counts, Fewest] : Cases) {
    SCOPED_TRACE(testing::PrintToString(Counts));
    fs::remove_all(FMusic);
    // One folder, the artist only in the tags; picked in the order of their names, artist by artist.
    int Name = 0;
    for (std::size_t A = 0; A < Counts.size(); ++A)
      for (int I = 0; I < Counts[A]; ++I)
        if (!Song(Format("Mix/%02d.mp3", Name++), {"Artist " + std::to_string(A), "", "", "t", "", 0}, 300))
          return;
    WriteSettings("Size=1\nSpacing=artist\nNumbered=1\nPlaylist=car.m3u8\n");
    const TRun Fill = Run({});
    ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
    const json& Copies = Fill.Document["copies"];
    ASSERT_EQ(Copies.size(), static_cast<std::size_t>(Name)) << "the budget takes them all";
    int Neighbours = 0;
    for (std::size_t I = 1; I < Copies.size(); ++I)
      Neighbours += Copies[I]["artist"] == Copies[I - 1]["artist"];
    EXPECT_EQ(Neighbours, Fewest) << Copies.dump();
    ExpectPlayOrder(Fill.Document, FStick, "car.m3u8");
  }
}

// Artist A has 200 files, B to E 10 each, all in one folder: balanced, the four take most picks of 30
// seeded fills of ten files (without it, about one in six).
TEST_F(TagFillTest, BalancedArtistsShareThePicksWhateverTheirFileCounts) {
  for (int I = 0; I < 240; ++I)
    if (!Song(Format("All/%03d.mp3", I),
              {I < 200 ? "A" : std::string(1, static_cast<char>('B' + (I - 200) / 10)), "", "", "t", "", 0}))
      return;
  WriteSettings("Duration=11s\nBalance=artist\n");
  int Picks = 0, OfTheFour = 0;
  for (int Seed = 1; Seed <= 30; ++Seed) {
    FSeed = std::to_string(Seed);
    const TRun Dry = Run({"--dry-run"});
    ASSERT_EQ(Dry.ExitCode, 0) << Dry.Err;
    const json& Copies = Dry.Document["copies"];
    EXPECT_EQ(Copies.size(), 10u) << "fills of ten files";
    for (const json& Copy : Copies) {
      ++Picks;
      OfTheFour += Copy["artist"] != "A";
    }
  }
  EXPECT_GE(OfTheFour * 10, Picks * 6) << OfTheFour << " of " << Picks;
}

} // namespace

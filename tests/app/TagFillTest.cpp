// Fills that read tags, end to end: the built program over real tagged audio, its --json read back.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/ProgramRun.h"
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

  void WriteSettings(const std::string& Keys) {
    std::ofstream(FSettings) << "[Drives]\nF=" << FStick << "\n[Default]\nDirectory=" << FMusic
                             << "\nLetter=F\nExt0=mp3\nExt1=opus\n"
                             << Keys;
  }

  // Runs Binary with the settings and --json, the cache in this test's folder.
  TRun Run(std::vector<std::string> Args, const std::string& Binary = TROVAMEL_BINARY, bool Json = true) {
    Args.insert(Args.begin(), {"--fill", "--seed", "7", "--settings", FSettings});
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

} // namespace

// The tag pass and its cache, on audio the encoders made: the cache answers without opening a file, a
// retagged file is read again alone, a damaged cache is set aside and rebuilt, two passes at once keep
// it whole, and entries unused for 90 days go.
#include "fill/TagPass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fill/SettingsFile.h"
#include "fill/TagCacheFile.h"
#include "platform/Drives.h"
#include "platform/Files.h"
#include "tests/support/FileContents.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kDay = 20000; // a fixed day, so the 90 days are counted from it

// Tagged files in a temporary folder, one of each format in turn, track N titled "Title N", and the
// cache's own folder beside them.
class TagPassTest : public ::testing::Test {
protected:
  // False, with the test skipped, where an encoder is missing.
  [[nodiscard]] bool Make(int Count) {
    const TAudioFormat Formats[] = {TAudioFormat::Flac, TAudioFormat::Mp3, TAudioFormat::Ogg,
                                    TAudioFormat::Opus};
    for (int I = 0; I < Count; ++I) {
      const TAudioFormat Format = Formats[I % 4];
      const std::string Path = FMusic + "/track" + std::to_string(I) + "." + ExtensionOf(Format);
      const std::string Why = MakeTaggedAudio(Format, Path, TagsOf(I));
      if (!Why.empty()) {
        [&] { GTEST_SKIP() << Why; }();
        return false;
      }
      FPaths.push_back(Path);
    }
    return true;
  }
  static TAudioTags TagsOf(int I, const std::string& Title = "") {
    return {
        "Artist", "", "Album", Title.empty() ? "Title " + std::to_string(I) : Title, I % 2 ? "Jazz" : "Rock",
        I + 1,    1,  1999};
  }
  // The candidates as the search gives them: each path with its size, identity and write time.
  TCandidateList Candidates(const std::vector<std::string>& Paths) const {
    TCandidateList List;
    for (const std::string& Host : Paths) {
      const std::string Windows = ToWindowsPath(Host);
      TFileFacts Facts;
      EXPECT_EQ(GetFileFacts(Windows, Facts), WinError::Success) << Host;
      List.Add(Windows.substr(0, Windows.rfind('\\')), Windows.substr(Windows.rfind('\\') + 1), Facts.Size,
               Facts.Identity, Facts.ModifiedNs);
    }
    return List;
  }
  TTagPassOptions Options(std::uint32_t Today = kDay) const {
    TTagPassOptions O;
    O.CacheFolder = ToWindowsPath(FCache);
    O.ModulePath = TROVAMEL_TAG_MODULE;
    O.Readers = 3;
    O.Today = Today;
    return O;
  }
  std::string CacheFile() const { return FCache + "/tags"; }

  TTempDir FDir{"trovamel-tagpass"};
  std::string FMusic = FDir / "music";
  std::string FCache = FDir / "cache/trovamel"; // its parent made by the first write too
  std::vector<std::string> FPaths;
  void SetUp() override { fs::create_directory(FMusic); }
};

void ExpectTitles(const TTagPassOutcome& Outcome, const std::vector<std::string>& Titles) {
  ASSERT_EQ(Outcome.Tags.Count(), static_cast<int>(Titles.size()));
  for (int I = 0; I < Outcome.Tags.Count(); ++I) {
    SCOPED_TRACE(I);
    const TTagView Tags = Outcome.Tags.Tags(I);
    ASSERT_TRUE(Tags.Read) << Tags.Reason;
    EXPECT_EQ(Tags.Title, Titles[static_cast<std::size_t>(I)]);
    EXPECT_EQ(Tags.Track, I + 1);
    EXPECT_EQ(Tags.Genre, I % 2 ? "Jazz" : "Rock");
    EXPECT_EQ(Tags.Artist, "Artist");
    EXPECT_FALSE(Tags.AlbumArtist.has_value());
    EXPECT_EQ(Tags.Album, "Album");
    EXPECT_EQ(Tags.Disc, 1);
    EXPECT_EQ(Tags.Year, 1999);
    ASSERT_TRUE(Tags.DurationMs.has_value());
    EXPECT_NEAR(static_cast<double>(*Tags.DurationMs), 1000, 80);
  }
}

std::vector<std::string> Titles(int Count) {
  std::vector<std::string> T;
  for (int I = 0; I < Count; ++I)
    T.push_back("Title " + std::to_string(I));
  return T;
}

TEST_F(TagPassTest, TheSecondPassOpensNoAudioFile) {
  if (!Make(8)) return;
  const TCandidateList List = Candidates(FPaths);
  std::vector<std::pair<int, int>> Progress;
  TTagPassOptions First = Options();
  First.OnProgress = [&](int Read, int ToRead) { Progress.emplace_back(Read, ToRead); };
  const TTagPassOutcome Cold = ReadCandidateTags(List, First);
  EXPECT_TRUE(Cold.Warnings.empty()) << Cold.Warnings.front();
  EXPECT_EQ(Cold.Read, 8);
  EXPECT_EQ(Cold.FromCache, 0);
  EXPECT_EQ(Cold.Failed, 0);
  ExpectTitles(Cold, Titles(8));
  ASSERT_FALSE(Progress.empty());
  EXPECT_EQ(Progress.front(), std::make_pair(0, 8));
  EXPECT_EQ(Progress.back(), std::make_pair(8, 8));
  ASSERT_TRUE(fs::exists(CacheFile()));
  const auto Written = fs::last_write_time(CacheFile());

  // The files are gone: only the cache can answer for them, as the search found them.
  for (const std::string& Path : FPaths)
    fs::remove(Path);
  Progress.clear();
  const TTagPassOutcome Warm = ReadCandidateTags(List, First);
  EXPECT_TRUE(Warm.Warnings.empty()) << Warm.Warnings.front();
  EXPECT_EQ(Warm.Read, 0);
  EXPECT_EQ(Warm.FromCache, 8);
  ExpectTitles(Warm, Titles(8));
  EXPECT_TRUE(Progress.empty());
  // Nothing new was read on the same day: the cache was not written again.
  EXPECT_EQ(fs::last_write_time(CacheFile()), Written);
}

TEST_F(TagPassTest, ARetaggedFileIsReadAgainAlone) {
  if (!Make(4)) return;
  ReadCandidateTags(Candidates(FPaths), Options());
  // Encoded again with a new title: a new write time (and size), as a tag editor leaves it.
  ASSERT_EQ(MakeTaggedAudio(TAudioFormat::Mp3, FPaths[1], TagsOf(1, "Retitled")), "");
  const TTagPassOutcome Again = ReadCandidateTags(Candidates(FPaths), Options());
  EXPECT_EQ(Again.Read, 1);
  EXPECT_EQ(Again.FromCache, 3);
  std::vector<std::string> Expected = Titles(4);
  Expected[1] = "Retitled";
  ExpectTitles(Again, Expected);
}

TEST_F(TagPassTest, ADamagedCacheIsSetAsideWithAWarningAndRebuilt) {
  if (!Make(4)) return;
  const TCandidateList List = Candidates(FPaths);
  ReadCandidateTags(List, Options());
  // Columns: what happens to the file. One byte changed inside, cut short, foreign content.
  const std::vector<std::function<void(const std::string&)>> Damages = {
      [](const std::string& Path) {
        std::fstream F(Path, std::ios::in | std::ios::out | std::ios::binary);
        F.seekp(100);
        F.put('\x7F');
      },
      [](const std::string& Path) { fs::resize_file(Path, fs::file_size(Path) - 3); },
      [](const std::string& Path) { std::ofstream(Path, std::ios::trunc) << "[Default]\nSize=12\n"; },
  };
  for (std::size_t D = 0; D < Damages.size(); ++D) {
    SCOPED_TRACE(D);
    fs::remove(CacheFile() + ".bad");
    Damages[D](CacheFile());
    const std::string Damaged = ReadFile(CacheFile());
    const TTagPassOutcome Rebuilt = ReadCandidateTags(List, Options());
    ASSERT_EQ(Rebuilt.Warnings.size(), 1u);
    EXPECT_NE(Rebuilt.Warnings[0].find("damaged"), std::string::npos) << Rebuilt.Warnings[0];
    EXPECT_NE(Rebuilt.Warnings[0].find("tags.bad"), std::string::npos) << Rebuilt.Warnings[0];
    EXPECT_EQ(ReadFile(CacheFile() + ".bad"), Damaged);
    EXPECT_EQ(Rebuilt.Read, 4);
    ExpectTitles(Rebuilt, Titles(4));
    // Rebuilt whole: the next pass reads nothing and warns of nothing.
    const TTagPassOutcome After = ReadCandidateTags(List, Options());
    EXPECT_TRUE(After.Warnings.empty());
    EXPECT_EQ(After.Read, 0);
  }
}

TEST_F(TagPassTest, TwoPassesAtOnceKeepEachOthersEntries) {
  if (!Make(8)) return;
  const std::vector<std::string> Even = {FPaths[0], FPaths[2], FPaths[4], FPaths[6]};
  const std::vector<std::string> Odd = {FPaths[1], FPaths[3], FPaths[5], FPaths[7]};
  // Rounds, for the two writes to meet in different orders; the cache starts empty in each.
  for (int Round = 0; Round < 4; ++Round) {
    SCOPED_TRACE(Round);
    fs::remove_all(FCache);
    const TCandidateList A = Candidates(Even);
    const TCandidateList B = Candidates(Odd);
    TTagPassOutcome OutA;
    TTagPassOutcome OutB;
    std::thread First([&] { OutA = ReadCandidateTags(A, Options()); });
    std::thread Second([&] { OutB = ReadCandidateTags(B, Options()); });
    First.join();
    Second.join();
    EXPECT_TRUE(OutA.Warnings.empty() && OutB.Warnings.empty());
    EXPECT_EQ(OutA.Read + OutB.Read, 8);
    const TTagPassOutcome All = ReadCandidateTags(Candidates(FPaths), Options());
    EXPECT_TRUE(All.Warnings.empty());
    EXPECT_EQ(All.FromCache, 8);
    EXPECT_EQ(All.Read, 0);
  }
}

TEST_F(TagPassTest, EntriesUnusedForNinetyDaysGo) {
  if (!Make(2)) return;
  const TCandidateList Both = Candidates(FPaths);
  const TCandidateList First = Candidates({FPaths[0]});
  const TCandidateList Second = Candidates({FPaths[1]});
  // Columns: days after the first read on which only the first file is asked for, whether the
  // second's entry is still there afterwards.
  const std::vector<std::pair<std::uint32_t, bool>> Cases = {{90, true}, {91, false}};
  for (const auto& [Days, Kept] : Cases) {
    SCOPED_TRACE(Days);
    fs::remove_all(FCache);
    ReadCandidateTags(Both, Options(kDay));
    const TTagPassOutcome Later = ReadCandidateTags(First, Options(kDay + Days));
    EXPECT_EQ(Later.FromCache, 1);
    const TTagPassOutcome Asked = ReadCandidateTags(Second, Options(kDay + Days));
    EXPECT_EQ(Asked.FromCache, Kept ? 1 : 0);
    EXPECT_EQ(Asked.Read, Kept ? 0 : 1);
  }
}

TEST_F(TagPassTest, FailuresAreCountedValuesAndLastingOnesAreKept) {
  if (!Make(1)) return;
  const std::string Text = FMusic + "/notes.txt";
  std::ofstream(Text) << "not audio";
  TCandidateList List = Candidates({FPaths[0], Text});
  List.Add(ToWindowsPath(FMusic), "gone.mp3"); // no facts, and no file
  const TTagPassOutcome First = ReadCandidateTags(List, Options());
  EXPECT_EQ(First.Read, 2);
  EXPECT_EQ(First.Failed, 2);
  EXPECT_TRUE(First.Tags.Tags(0).Read);
  EXPECT_FALSE(First.Tags.Tags(1).Read);
  EXPECT_FALSE(First.Tags.Tags(1).Reason.empty());
  EXPECT_FALSE(First.Tags.Tags(2).Read);
  EXPECT_FALSE(First.Tags.Tags(2).Reason.empty());
  // The text file stays what it is: its failure is kept; the missing file is asked again.
  const TTagPassOutcome Second = ReadCandidateTags(List, Options());
  EXPECT_EQ(Second.FromCache, 2);
  EXPECT_EQ(Second.Read, 0);
  EXPECT_EQ(Second.Failed, 2);
  EXPECT_EQ(Second.Tags.Tags(1).Reason, First.Tags.Tags(1).Reason);
}

TEST_F(TagPassTest, WithoutTheModuleEveryFileFailsWithAWarningAndNothingIsKept) {
  if (!Make(2)) return;
  TTagPassOptions O = Options();
  O.ModulePath = FDir / "no-such-module.so";
  const TTagPassOutcome Outcome = ReadCandidateTags(Candidates(FPaths), O);
  ASSERT_EQ(Outcome.Warnings.size(), 1u);
  EXPECT_EQ(Outcome.Failed, 2);
  EXPECT_FALSE(fs::exists(CacheFile()));
  // Once the module is there, the files are read.
  const TTagPassOutcome Later = ReadCandidateTags(Candidates(FPaths), Options());
  EXPECT_EQ(Later.Read, 2);
}

TEST_F(TagPassTest, AStopLeavesTheFilesNotReachedUnknown) {
  if (!Make(4)) return;
  // One file from the cache, three to read when the run is stopped.
  ReadCandidateTags(Candidates({FPaths[0]}), Options());
  TTagPassOptions O = Options();
  O.Stopped = [] { return true; };
  const TTagPassOutcome Outcome = ReadCandidateTags(Candidates(FPaths), O);
  EXPECT_TRUE(Outcome.Stopped);
  EXPECT_EQ(Outcome.Read, 0);
  EXPECT_EQ(Outcome.FromCache, 1);
  EXPECT_TRUE(Outcome.Tags.Known(0));
  for (int I = 1; I < 4; ++I)
    EXPECT_FALSE(Outcome.Tags.Known(I)) << I;
  EXPECT_EQ(Outcome.Failed, 0);
  const TTagPassOutcome Next = ReadCandidateTags(Candidates(FPaths), Options());
  EXPECT_EQ(Next.Read, 3);
}

TEST(TagCacheFolderTest, TheCacheLivesInTheUsersCacheFolder) {
  // Columns: $XDG_CACHE_HOME (null: unset), $HOME, the cache's host folder. A relative or empty value
  // would move with the current folder: it counts as unset.
  struct TCase {
    const char* Xdg;
    const char* Home;
    const char* Folder;
  };
  const std::vector<TCase> Cases = {
      {"/var/cache/ann", "/home/ann", "/var/cache/ann/trovamel"},
      {nullptr, "/home/ann", "/home/ann/.cache/trovamel"},
      {"cache", "/home/ann", "/home/ann/.cache/trovamel"},
      {"", "/home/ann", "/home/ann/.cache/trovamel"},
  };
  const auto Saved = [](const char* Name) {
    const char* Value = std::getenv(Name);
    return Value != nullptr ? std::optional<std::string>(Value) : std::nullopt;
  };
  const std::optional<std::string> Xdg = Saved("XDG_CACHE_HOME");
  const std::optional<std::string> Home = Saved("HOME");
  const auto Put = [](const char* Name, const char* Value) {
    if (Value != nullptr)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Xdg != nullptr ? C.Xdg : "(unset)");
    Put("XDG_CACHE_HOME", C.Xdg);
    Put("HOME", C.Home);
    EXPECT_EQ(ToHostPathAsWritten(TagCacheFolder()), C.Folder);
  }
  Put("XDG_CACHE_HOME", Xdg ? Xdg->c_str() : nullptr);
  Put("HOME", Home ? Home->c_str() : nullptr);
}

} // namespace

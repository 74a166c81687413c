// Fills that convert, end to end: the built program over real audio made by the encoders, its
// --json read back and every landed MP3 read frame by frame.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramRun.h"
#include "tests/app/StickFixture.h"
#include "tests/support/CoverArt.h"
#include "tests/support/Mp3Frames.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using TRun = TProgramRun;

std::vector<unsigned char> Contents(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

class ConvertFillTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(FMusic);
    fs::create_directories(FStick);
  }

  // Makes Name.ext in the music folder: a stereo tone of Milliseconds, tagged. False (the test
  // skipped) when the encoder is missing.
  bool Track(const std::string& Name, TAudioFormat Format, int Milliseconds) {
    const std::string Why =
        MakeTaggedAudio(Format, FMusic + "/" + Name + "." + ExtensionOf(Format),
                        {"Artist", "", "Album", Name, "Rock", 1, 0, 2001}, Milliseconds, {44100, 2});
    if (Why.empty()) return true;
    [&] { GTEST_SKIP() << Why; }();
    return false;
  }

  void WriteSettings(const std::string& Keys) {
    std::ofstream(FSettings) << "[Drives]\nF=" << FStick << "\n[Default]\nDirectory=" << FMusic
                             << "\nLetter=F\nExt0=mp3\nExt1=flac\nExt2=ogg\nExt3=opus\nExt4=wav\n"
                             << Keys;
  }

  // Starts the program with the settings and --json, its output in this test's folder.
  pid_t Start(std::vector<std::string> Args) {
    Args.insert(Args.begin(), {"--fill", "--json", "--seed", "11", "--settings", FSettings});
    return StartProgram(TROVAMEL_BINARY, Args, Out(), Err(), FCache);
  }

  TRun Finish(pid_t Child) { return FinishProgram(Child, Out(), Err()); }

  TRun Run(std::vector<std::string> Args = {}) { return Finish(Start(std::move(Args))); }

  // Whatever the stick holds under a temporary name.
  std::vector<std::string> Partials() const {
    std::vector<std::string> Found;
    for (const auto& E : fs::recursive_directory_iterator(FStick))
      if (E.path().filename().string().find(".part") != std::string::npos) Found.push_back(E.path());
    return Found;
  }

  // Until an MP3 stands on the stick, for a minute at most.
  void WaitForAnMp3() const {
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto Landed = [this] {
      std::error_code Error;
      for (const auto& E : fs::directory_iterator(FStick, Error))
        if (E.path().extension() == ".mp3") return true;
      return false;
    };
    while (!Landed() && std::chrono::steady_clock::now() < End)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  std::string Out() const { return FDir / "out"; }
  std::string Err() const { return FDir / "err"; }

  TTempDir FDir{"trovamel-convertfill"};
  std::string FMusic = FDir / "music", FStick = FDir / "stick", FCache = FDir / "cache";
  std::string FSettings = FDir / "trovamel.ini";
};

TEST_F(ConvertFillTest, TheFormatsNamedLandAsMp3sAtTheBitrateAndTheOthersByteForByte) {
  const std::vector<std::pair<std::string, TAudioFormat>> Tracks = {
      {"a", TAudioFormat::Flac}, {"b", TAudioFormat::Wav}, {"c", TAudioFormat::Ogg},
      {"d", TAudioFormat::Opus}, {"e", TAudioFormat::Mp3}, {"f", TAudioFormat::Flac}};
  for (const auto& [Name, Format] : Tracks)
    if (!Track(Name, Format, 3000)) return;
  // No decoder here reads M4A: it lands as it is, and a warning counts it (no decoder reads it here,
  // so bytes of no format stand in for one).
  std::ofstream(FMusic + "/g.m4a") << "not decoded here";
  WriteSettings("Ext5=m4a\nSize=100\nConvert=mp3\nBitrate=160\nConvertFrom=flac;wav\n");
  const TRun Fill = Run();
  ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
  const json& D = Fill.Document;
  ASSERT_EQ(D["copies"].size(), Tracks.size() + 1) << D.dump(1);
  int Counted = 0;
  for (const json& Warning : D["warnings"])
    if (Warning["kind"] == "not-converted" &&
        Warning["text"].get<std::string>().find("cannot decode, land as they are: 1.") != std::string::npos)
      ++Counted;
  EXPECT_EQ(Counted, 1) << D["warnings"].dump(1);
  std::int64_t Bytes = 0;
  for (const json& Copy : D["copies"]) {
    SCOPED_TRACE(Copy.dump());
    const std::string Source = Copy["source"], Landed = Copy["landed"];
    const std::string Extension = fs::path(Source).extension().string();
    const std::vector<unsigned char> Made = Contents(Landed);
    EXPECT_EQ(Copy["bytes"].get<std::int64_t>(), static_cast<std::int64_t>(Made.size()));
    Bytes += Copy["bytes"].get<std::int64_t>();
    if (Extension == ".flac" || Extension == ".wav") {
      EXPECT_EQ(fs::path(Landed).extension(), ".mp3");
      EXPECT_EQ(Copy["converted_from"], Extension.substr(1));
      const TMp3Frames Frames = ReadMp3Frames(Made);
      EXPECT_EQ(Frames.Fault, "");
      EXPECT_EQ(Frames.Kbps, 160);
      EXPECT_EQ(Frames.Rate, 44100);
      EXPECT_NEAR(static_cast<double>((Frames.Count - 1) * 1152) / 44100, 3.0, 0.1);
      // The forecast, made before the encoding, within 3% of what landed (it aims at the byte).
      const auto Foreseen = Copy["foreseen_bytes"].get<std::int64_t>();
      EXPECT_LE(std::abs(Foreseen - static_cast<std::int64_t>(Made.size())), Foreseen * 3 / 100);
      // The source's tags as the landed tag's frames (a WAV is untagged): UTF-8, then the text.
      if (Extension == ".flac")
        for (const auto& [Id, Text] :
             std::map<std::string, std::string>{{"TIT2", fs::path(Source).stem().string()},
                                                {"TPE1", "Artist"},
                                                {"TALB", "Album"},
                                                {"TCON", "Rock"},
                                                {"TRCK", "1"},
                                                {"TDRC", "2001"}}) {
          bool Found = false;
          const TBytes Body = Id3Frame(TBytes(Made.begin(), Made.end()), Id.c_str(), Found);
          EXPECT_EQ(std::string(Body.begin(), Body.end()), "\x03" + Text) << Id;
        }
    } else {
      EXPECT_EQ(fs::path(Landed).extension(), Extension);
      EXPECT_TRUE(Copy["converted_from"].is_null());
      EXPECT_TRUE(Made == Contents(Source)) << "not byte for byte";
    }
  }
  EXPECT_EQ(D["totals"]["bytes"].get<std::int64_t>(), Bytes) << D["totals"].dump();
  EXPECT_TRUE(Partials().empty());
}

TEST_F(ConvertFillTest, TheBudgetCountsTheMp3sAndTheDryRunForeseesTheSamePicks) {
  // 40 FLAC tones of 20 s; at 128 kbps each lands as about 320 kB, under 5% of the budget, and 40
  // would take twice its 6 MiB. Counted on the FLACs (about 0.2 MB each), all would fit.
  for (int I = 0; I < 40; ++I)
    if (!Track("t" + std::to_string(I), TAudioFormat::Flac, 20000)) return;
  WriteSettings("Size=6\nConvert=mp3\nBitrate=128\n");
  const TRun Dry = Run({"--dry-run"});
  ASSERT_EQ(Dry.ExitCode, 0) << Dry.Err;
  const TRun Fill = Run();
  ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
  const json& D = Fill.Document;
  const auto Landed = D["totals"]["bytes"].get<std::int64_t>();
  EXPECT_LE(Landed, 6 << 20);
  EXPECT_GE(Landed, (6 << 20) * 95 / 100);
  std::map<std::string, std::int64_t> Foreseen;
  for (const json& Copy : Dry.Document["copies"])
    Foreseen[Copy["source"]] = Copy["foreseen_bytes"].get<std::int64_t>();
  ASSERT_EQ(Foreseen.size(), D["copies"].size());
  for (const json& Copy : D["copies"]) {
    SCOPED_TRACE(Copy.dump());
    ASSERT_EQ(Foreseen.count(Copy["source"]), 1u);
    const auto Real = Copy["bytes"].get<std::int64_t>();
    EXPECT_EQ(Real, static_cast<std::int64_t>(fs::file_size(Copy["landed"].get<std::string>())));
    EXPECT_LE(std::abs(Foreseen[Copy["source"]] - Real), Real * 3 / 100);
  }
}

TEST_F(ConvertFillTest, FreshPicksKnowTheSourceAndTheHistoryTheLandedMp3) {
  // Six tracks of 30 s, 480 kB each as MP3s at 128 kbps (the FLACs far less): two fit a MiB, so
  // three fills land each once, by the sources' identity.
  for (int I = 0; I < 6; ++I)
    if (!Track("t" + std::to_string(I), TAudioFormat::Flac, 30000)) return;
  WriteSettings("Size=1\nConvert=mp3\nBitrate=128\nFresh=1\n");
  std::set<std::string> Seen;
  for (int Fill = 0; Fill < 3; ++Fill) {
    SCOPED_TRACE(Fill);
    const TRun Filled = Run();
    ASSERT_EQ(Filled.ExitCode, 0) << Filled.Err;
    EXPECT_EQ(Filled.Document["copies"].size(), 2u);
    for (const json& Copy : Filled.Document["copies"]) {
      EXPECT_TRUE(Seen.insert(Copy["source"].get<std::string>()).second) << "landed twice: " << Copy.dump();
      // The history names each MP3 as it landed, with its size.
      std::stringstream History;
      History << std::ifstream(FStick + "/.trovamel-history").rdbuf();
      const std::string Name = fs::path(Copy["landed"].get<std::string>()).filename().string();
      EXPECT_NE(History.str().find(std::to_string(Copy["bytes"].get<std::int64_t>())), std::string::npos);
      EXPECT_NE(History.str().find(Name), std::string::npos) << History.str();
    }
  }
  EXPECT_EQ(Seen.size(), 6u);
}

// Clear=own finds the converted copies by the record where no Ext key names mp3; the user's own MP3
// is no copy of a fill's and stays.
TEST_F(ConvertFillTest, ClearOwnWithoutMp3AmongTheExtensionsClearsTheRecordedMp3sOnly) {
  for (const char* Name : {"a", "b"})
    if (!Track(Name, TAudioFormat::Flac, 2000)) return;
  const std::string Mine = FStick + "/mine.mp3";
  if (const std::string Why =
          MakeTaggedAudio(TAudioFormat::Mp3, Mine, {"Me", "", "", "Mine", "", 0, 0, 0}, 1000);
      !Why.empty())
    GTEST_SKIP() << Why;
  const std::vector<unsigned char> MineBytes = Contents(Mine);
  std::ofstream(FSettings) << "[Drives]\nF=" << FStick << "\n[Default]\nDirectory=" << FMusic
                           << "\nLetter=F\nExt0=flac\nSize=100\nClear=own\nConvert=mp3\nBitrate=128\n";
  // The stick's MP3s but the user's.
  const auto Mp3sOnStick = [this] {
    std::set<std::string> Found;
    for (const auto& E : fs::directory_iterator(FStick))
      if (E.path().extension() == ".mp3" && E.path().filename() != "mine.mp3") Found.insert(E.path());
    return Found;
  };
  const auto Landed = [](const json& Document) {
    std::set<std::string> Paths;
    for (const json& Copy : Document["copies"])
      Paths.insert(Copy["landed"].get<std::string>());
    return Paths;
  };
  const TRun First = Run();
  ASSERT_EQ(First.ExitCode, 0) << First.Err;
  ASSERT_EQ(First.Document["copies"].size(), 2u) << First.Document.dump(1);
  EXPECT_EQ(Mp3sOnStick(), Landed(First.Document));

  const TRun Second = Run();
  ASSERT_EQ(Second.ExitCode, 0) << Second.Err;
  // The first fill's copies went as recorded copies, and nothing else did: the second's land under
  // the same names again, never numbered beside copies left behind.
  std::set<std::string> Deleted;
  for (const json& D : Second.Document["plan"]["deletions"])
    if (fs::path(D["path"].get<std::string>()).extension() == ".mp3") {
      EXPECT_EQ(D["reason"], "recorded-copy") << D.dump();
      Deleted.insert(D["path"].get<std::string>());
    }
  EXPECT_EQ(Deleted, Landed(First.Document)) << Second.Document["plan"].dump(1);
  EXPECT_EQ(Mp3sOnStick(), Landed(Second.Document));
  EXPECT_EQ(Landed(Second.Document), Landed(First.Document));
  // Not of the extensions, so not among what Clear=all would delete.
  EXPECT_EQ(Second.Document["plan"]["kept"]["files"], 0) << Second.Document["plan"].dump(1);
  EXPECT_EQ(Contents(Mine), MineBytes) << "the user's MP3 changed";
}

TEST_F(ConvertFillTest, AWholeAlbumLandsConvertedWeighedByItsMp3s) {
  // Two albums of three 30 s tracks: 2.4 MB of FLAC each, 1.44 MB as MP3s at 128 kbps. The 2 MiB
  // budget takes one album whole by its MP3s, none by its FLACs.
  for (const std::string Album : {"North", "South"})
    for (int I = 1; I <= 3; ++I) {
      const std::string Why = MakeTaggedAudio(
          TAudioFormat::Flac, FMusic + "/" + Album + std::to_string(I) + ".flac",
          {"Artist", "", Album, Album + std::to_string(I), "Rock", I, 0, 2001}, 30000, {44100, 2});
      if (!Why.empty()) GTEST_SKIP() << Why;
    }
  WriteSettings("Size=2\nConvert=mp3\nBitrate=128\nPick=album\n");
  const TRun Fill = Run();
  ASSERT_EQ(Fill.ExitCode, 0) << Fill.Err;
  const json& Copies = Fill.Document["copies"];
  ASSERT_EQ(Copies.size(), 3u) << Fill.Document.dump(1);
  for (const json& Copy : Copies) {
    EXPECT_EQ(Copy["album"], Copies[0]["album"]);
    EXPECT_EQ(Copy["converted_from"], "flac");
    EXPECT_EQ(ReadMp3Frames(Contents(Copy["landed"].get<std::string>())).Fault, "");
  }
}

TEST_F(ConvertFillTest, ASourceThatCannotBeDecodedFailsByNameAndLeavesNoPartial) {
  for (int I = 0; I < 3; ++I)
    if (!Track("t" + std::to_string(I), TAudioFormat::Flac, 2000)) return;
  // Its headers whole, its audio overwritten.
  std::vector<unsigned char> Bytes = Contents(FMusic + "/t0.flac");
  for (std::size_t I = Bytes.size() / 3; I < Bytes.size(); ++I)
    Bytes[I] = static_cast<unsigned char>(I * 7919 >> 3);
  std::ofstream(FMusic + "/t0.flac", std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  WriteSettings("Size=100\nConvert=mp3\n");
  const TRun Fill = Run();
  const json& D = Fill.Document;
  ASSERT_TRUE(D.is_object()) << Fill.Err;
  EXPECT_EQ(D["copies"].size(), 2u) << D.dump(1);
  bool Told = false;
  for (const json& Warning : D["warnings"])
    Told = Told || (Warning["kind"] == "not-converted" &&
                    Warning["text"].get<std::string>().find("t0.flac") != std::string::npos);
  EXPECT_TRUE(Told) << D["warnings"].dump(1);
  EXPECT_NE(Fill.Err.find("t0.flac"), std::string::npos) << Fill.Err;
  EXPECT_TRUE(Partials().empty());
  for (const auto& E : fs::directory_iterator(FStick))
    EXPECT_EQ(ReadMp3Frames(Contents(E.path())).Fault, "") << E.path();
}

TEST_F(ConvertFillTest, AnInterruptMidConversionLeavesNoPartialUnderAnyName) {
  // More than the encoders take at once: the fill is still converting when the first copy has landed.
  constexpr int kTracks = 60;
  for (int I = 0; I < kTracks; ++I)
    if (!Track("t" + std::to_string(I), TAudioFormat::Flac, 10000)) return;
  WriteSettings("Size=100\nConvert=mp3\n");
  const pid_t Child = Start({});
  // Interrupted once the first MP3 has landed, or whatever it is doing after a minute.
  WaitForAnMp3();
  ::kill(Child, SIGINT);
  const TRun Fill = Finish(Child);
  if (Fill.ExitCode == 0) GTEST_SKIP() << "the fill ended before the interrupt";
  EXPECT_EQ(Fill.ExitCode, 130) << Fill.Err;
  EXPECT_TRUE(Partials().empty());
  int Mp3s = 0;
  for (const auto& E : fs::directory_iterator(FStick)) {
    const TMp3Frames Frames = ReadMp3Frames(Contents(E.path()));
    EXPECT_EQ(Frames.Fault, "") << E.path();
    EXPECT_NEAR(static_cast<double>((Frames.Count - 1) * 1152) / 44100, 10.0, 0.1) << E.path();
    ++Mp3s;
  }
  EXPECT_GE(Mp3s, 1);
  EXPECT_LT(Mp3s, kTracks);
  // The next fill leaves no temporary name either.
  WriteSettings("Size=1\nConvert=mp3\n");
  Run();
  EXPECT_TRUE(Partials().empty());
}

// On a FUSE stick whose driver is killed while the fill converts: whole MP3s or none, under any name.
TEST_F(ConvertFillTest, AKilledDriverMidConversionLeavesNoPartialAndTheNextFillNoTemporary) {
  TStick Stick;
  MAKE_STICK_OR_SKIP(Stick, TStickKind::ExFat, FDir / "stick.img", FStick, 64);
  constexpr int kTracks = 40;
  for (int I = 0; I < kTracks; ++I)
    if (!Track("t" + std::to_string(I), TAudioFormat::Flac, 5000)) return;
  WriteSettings("Size=60\nConvert=mp3\n");
  const pid_t Daemon = Stick.DaemonPid();
  ASSERT_GT(Daemon, 0);
  const pid_t Child = Start({});
  WaitForAnMp3();
  ::kill(Daemon, SIGKILL);
  const TRun Fill = Finish(Child);
  EXPECT_EQ(Fill.ExitCode, 1) << Fill.Err;
  EXPECT_EQ(Fill.Document["end"], "target-gone") << Fill.Document.dump(1);

  // A killed driver may lose its last changes, never leave a partial file under a final name.
  ASSERT_EQ(Stick.Remount(), "");
  int Mp3s = 0;
  for (const auto& E : fs::directory_iterator(FStick)) {
    if (E.path().extension() != ".mp3") continue;
    ++Mp3s;
    EXPECT_EQ(ReadMp3Frames(Contents(E.path())).Fault, "") << E.path();
  }
  EXPECT_LT(Mp3s, kTracks);
  Run();
  EXPECT_TRUE(Partials().empty());
}

} // namespace

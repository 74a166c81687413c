// Fills that rewrite what lands (ID3=2.3, CoverMax), end to end: the built program over real audio
// with covers made in the test, each landed file's bytes read back against its source's.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CoverArt.h"
#include "tests/support/Spawn.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class RewriteFillTest : public ::testing::Test {
protected:
  void SetUp() override {
    fs::create_directories(FMusic);
    fs::create_directories(FStick);
  }

  // A tone of Format named Name in the music folder; "" (the test to skip) when its encoder is missing.
  std::string Track(TAudioFormat Format, const std::string& Name) {
    const std::string Path = FMusic + "/" + Name + "." + ExtensionOf(Format);
    const std::string Why =
        MakeTaggedAudio(Format, Path, {"Zoë", "", "Album", Name, "Rock", 1, 0, 2001}, 1200);
    if (!Why.empty()) return "";
    return Path;
  }

  // Runs the program with Keys in [Default] and --json; the document, or null when it printed none.
  json Fill(const std::string& Keys, const std::vector<std::string>& More = {}) {
    std::ofstream(FSettings) << "[Drives]\nF=" << FStick << "\n[Default]\nDirectory=" << FMusic
                             << "\nLetter=F\nExt0=mp3\nExt1=flac\n"
                             << Keys;
    std::vector<std::string> Args{"--fill", "--json", "--seed", "3", "--settings", FSettings};
    Args.insert(Args.end(), More.begin(), More.end());
    const std::string Out = FDir / "out", Err = FDir / "err";
    const int Exit = WaitForExit(SpawnProgram(TROVAMEL_BINARY, Args, [&] {
      ::dup2(::open(Out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
      ::dup2(::open(Err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    }));
    std::stringstream Text, Errors;
    Text << std::ifstream(Out).rdbuf();
    Errors << std::ifstream(Err).rdbuf();
    EXPECT_EQ(Exit, 0) << Errors.str();
    return json::parse(Text.str(), nullptr, false);
  }

  // The landed copies by source, each read back; every copy's bytes as --json gives them.
  std::map<std::string, TBytes> Landed(const json& Document) {
    std::map<std::string, TBytes> Copies;
    for (const json& Copy : Document["copies"]) {
      const TBytes Bytes = ReadBytes(Copy["landed"].get<std::string>());
      EXPECT_EQ(static_cast<std::int64_t>(Bytes.size()), Copy["bytes"].get<std::int64_t>()) << Copy.dump();
      Copies[Copy["source"].get<std::string>()] = Bytes;
    }
    for (const auto& Entry : fs::directory_iterator(FStick))
      EXPECT_NE(Entry.path().extension(), ".part") << "a temporary file stays: " << Entry.path();
    return Copies;
  }

  TTempDir FDir{"trovamel-rewritefill"};
  std::string FMusic = FDir / "music", FStick = FDir / "stick", FSettings = FDir / "trovamel.ini";
};

TEST_F(RewriteFillTest, Id3TwoThreeLandsEveryMp3AsId3v23WithItsAudioAndTheDryRunForeseesItsSize) {
  const std::string WithV1 = Track(TAudioFormat::Mp3, "with-v1");
  const std::string Kyoto = Track(TAudioFormat::Mp3, "kyoto");
  const std::string Lame = Track(TAudioFormat::Mp3, "lame");
  const std::string Flac = Track(TAudioFormat::Flac, "flac");
  if (WithV1.empty() || Kyoto.empty() || Lame.empty() || Flac.empty())
    GTEST_SKIP() << "an encoder is missing";
  RetagAsId3v24(WithV1, "", {}, true);
  RetagAsId3v24(Kyoto, "東京の夜", {}, false);
  std::map<std::string, TBytes> Sources;
  for (const std::string& Path : {WithV1, Kyoto, Lame, Flac})
    Sources[Path] = ReadBytes(Path);

  const json Dry = Fill("Size=100\nID3=2.3\n", {"--dry-run"});
  const json Done = Fill("Size=100\nID3=2.3\n");
  const std::map<std::string, TBytes> Copies = Landed(Done);
  ASSERT_EQ(Copies.size(), 4u) << Done.dump();
  for (const auto& [Source, Bytes] : Copies) {
    SCOPED_TRACE(Source);
    const TBytes& Was = Sources.at(Source);
    if (Source == Flac) {
      EXPECT_EQ(Bytes, Was);
      continue;
    }
    EXPECT_EQ(std::string(Bytes.begin(), Bytes.begin() + 5), std::string("ID3\x03\x00", 5));
    EXPECT_EQ(Mp3Audio(Bytes), Mp3Audio(Was));
    EXPECT_EQ(Id3v1Of(Bytes), Id3v1Of(Was));
    if (Source == Lame) {
      EXPECT_EQ(Bytes, Was) << "an ID3v2.3 tag stays as it is";
    }
    bool Found = false;
    const TBytes Title = Id3Frame(Bytes, "TIT2", Found);
    EXPECT_TRUE(Found);
    if (Source == Kyoto) {
      EXPECT_EQ(Title.at(0), 1) << "UTF-16 where Latin-1 cannot hold it";
    }
  }
  EXPECT_FALSE(Id3v1Of(Copies.at(WithV1)).empty());
  // The seeded dry run foresaw each copy at the size it landed at, and the totals count those.
  std::int64_t Sum = 0;
  std::map<std::string, std::int64_t> Foreseen;
  for (const json& Copy : Dry["copies"])
    Foreseen[Copy["source"].get<std::string>()] = Copy["bytes"].get<std::int64_t>();
  for (const auto& [Source, Bytes] : Copies) {
    EXPECT_EQ(Foreseen[Source], static_cast<std::int64_t>(Bytes.size())) << Source;
    Sum += static_cast<std::int64_t>(Bytes.size());
  }
  EXPECT_EQ(Done["totals"]["bytes"].get<std::int64_t>(), Sum) << Done["totals"].dump();
}

// A converted copy's tag is rendered as ID3v2.3 by the encoder's side, foreseen at its own size.
TEST_F(RewriteFillTest, Id3TwoThreeLandsAConvertedFlacAsId3v23WithItsTags) {
  const std::string Path = FMusic + "/kyoto.flac";
  if (const std::string Why = MakeTaggedAudio(TAudioFormat::Flac, Path,
                                              {"Zoë", "", "Album", "東京の夜", "Rock", 7, 0, 2001}, 1200);
      !Why.empty())
    GTEST_SKIP() << Why;
  const json Done = Fill("Size=100\nID3=2.3\nConvert=mp3\n");
  const std::map<std::string, TBytes> Copies = Landed(Done);
  ASSERT_EQ(Copies.size(), 1u) << Done.dump();
  const TBytes& Bytes = Copies.begin()->second;
  ASSERT_GT(Bytes.size(), 10u);
  EXPECT_EQ(std::string(Bytes.begin(), Bytes.begin() + 5), std::string("ID3\x03\x00", 5));
  EXPECT_EQ(Done["copies"][0]["foreseen_bytes"], Done["copies"][0]["bytes"]) << Done["copies"].dump();
  // Each frame's body: its encoding (0 Latin-1, 1 UTF-16 with its BOM), then its text.
  const auto Frame = [&Bytes](const char* Id) {
    bool Found = false;
    const TBytes Body = Id3Frame(Bytes, Id, Found);
    EXPECT_TRUE(Found) << Id;
    return Body;
  };
  const auto Latin = [](const std::string& Text) {
    TBytes Body{0};
    Body.insert(Body.end(), Text.begin(), Text.end());
    return Body;
  };
  EXPECT_EQ(Frame("TPE1"), (TBytes{0, 'Z', 'o', 0xEB}));
  EXPECT_EQ(Frame("TALB"), Latin("Album"));
  EXPECT_EQ(Frame("TRCK"), Latin("7"));
  EXPECT_EQ(Frame("TYER"), Latin("2001")) << "the year as ID3v2.3 has it";
  bool Found = false;
  EXPECT_TRUE(Id3Frame(Bytes, "TDRC", Found).empty());
  const TBytes Title = Frame("TIT2");
  const TBytes Kyoto{1, 0xFF, 0xFE, 0x71, 0x67, 0xAC, 0x4E, 0x6E, 0x30, 0x1C, 0x59};
  ASSERT_GE(Title.size(), Kyoto.size());
  EXPECT_EQ(TBytes(Title.begin(), Title.begin() + static_cast<std::ptrdiff_t>(Kyoto.size())), Kyoto);
}

TEST_F(RewriteFillTest, CoverMaxLandsLargeCoversFittedAndSmallOnesAsTheyWere) {
  // Columns: the track, its cover's size, the size it lands at.
  struct TCase {
    TAudioFormat Format;
    const char* Name;
    int Width, Height, FitWidth, FitHeight;
  };
  const std::vector<TCase> Cases = {{TAudioFormat::Flac, "square", 1500, 1500, 500, 500},
                                    {TAudioFormat::Flac, "wide", 1400, 1000, 500, 357},
                                    {TAudioFormat::Flac, "small", 300, 300, 300, 300},
                                    {TAudioFormat::Mp3, "mp3", 1600, 1200, 500, 375}};
  std::map<std::string, const TCase*> Tracks;
  std::map<std::string, TBytes> Sources;
  for (const TCase& C : Cases) {
    const std::string Path = Track(C.Format, C.Name);
    if (Path.empty()) GTEST_SKIP() << "an encoder is missing";
    const TBytes Cover = MakeJpeg(C.Width, C.Height);
    if (C.Format == TAudioFormat::Flac) {
      const std::string Why = AddFlacCover(Path, Cover);
      if (!Why.empty()) GTEST_SKIP() << Why;
    } else {
      RetagAsId3v24(Path, "", Cover, false);
    }
    Tracks[Path] = &C;
    Sources[Path] = ReadBytes(Path);
  }
  const std::map<std::string, TBytes> Copies = Landed(Fill("Size=100\nCoverMax=500\n"));
  ASSERT_EQ(Copies.size(), Cases.size());
  for (const auto& [Source, Bytes] : Copies) {
    SCOPED_TRACE(Source);
    const TCase& C = *Tracks.at(Source);
    const TBytes& Was = Sources.at(Source);
    if (C.Width == C.FitWidth) {
      EXPECT_EQ(Bytes, Was);
      continue;
    }
    const bool IsFlac = C.Format == TAudioFormat::Flac;
    EXPECT_EQ(IsFlac ? FlacAudio(Bytes) : Mp3Audio(Bytes), IsFlac ? FlacAudio(Was) : Mp3Audio(Was));
    bool Found = false;
    const TBytes Frame = IsFlac ? FlacCovers(Bytes).at(0) : Id3Frame(Bytes, "APIC", Found);
    // An APIC frame: encoding, "image/jpeg" and its NUL, the picture type, an empty description.
    const TBytes Picture = IsFlac ? Frame : TBytes(Frame.begin() + 14, Frame.end());
    const TPictureFacts Facts = JpegFacts(Picture);
    EXPECT_TRUE(Facts.Baseline);
    EXPECT_EQ(Facts.Width, C.FitWidth);
    EXPECT_EQ(Facts.Height, C.FitHeight);
  }
}

// With CoverMax a converted copy carries its FLAC's cover, fitted as a copied file's is; the cover in
// its tag is foreseen with the rest of it.
TEST_F(RewriteFillTest, CoverMaxCarriesAConvertedFlacsCoverFitted) {
  struct TCase {
    const char* Name;
    int Width, Height, FitWidth, FitHeight;
  };
  const std::vector<TCase> Cases = {{"square", 1500, 1500, 500, 500}, {"small", 300, 300, 300, 300}};
  std::map<std::string, const TCase*> Tracks;
  std::map<std::string, TBytes> Covers;
  for (const TCase& C : Cases) {
    const std::string Path = Track(TAudioFormat::Flac, C.Name);
    if (Path.empty()) GTEST_SKIP() << "an encoder is missing";
    Covers[Path] = MakeJpeg(C.Width, C.Height);
    if (const std::string Why = AddFlacCover(Path, Covers[Path]); !Why.empty()) GTEST_SKIP() << Why;
    Tracks[Path] = &C;
  }
  const json Done = Fill("Size=100\nCoverMax=500\nConvert=mp3\n");
  for (const json& Copy : Done["copies"])
    EXPECT_EQ(Copy["foreseen_bytes"], Copy["bytes"]) << Copy.dump();
  const std::map<std::string, TBytes> Copies = Landed(Done);
  ASSERT_EQ(Copies.size(), Cases.size()) << Done.dump();
  for (const auto& [Source, Bytes] : Copies) {
    SCOPED_TRACE(Source);
    const TCase& C = *Tracks.at(Source);
    bool Found = false;
    const TBytes Frame = Id3Frame(Bytes, "APIC", Found);
    ASSERT_TRUE(Found);
    // Latin-1, "image/jpeg" and its NUL, the front cover's type, an empty description.
    ASSERT_GT(Frame.size(), 14u);
    EXPECT_EQ(std::string(Frame.begin() + 1, Frame.begin() + 14), std::string("image/jpeg\0\x03\0", 13));
    const TBytes Picture(Frame.begin() + 14, Frame.end());
    if (C.Width == C.FitWidth) {
      EXPECT_EQ(Picture, Covers.at(Source)) << "a cover within the bound keeps its bytes";
      continue;
    }
    const TPictureFacts Facts = JpegFacts(Picture);
    EXPECT_TRUE(Facts.Baseline);
    EXPECT_EQ(Facts.Width, C.FitWidth);
    EXPECT_EQ(Facts.Height, C.FitHeight);
  }
}

TEST_F(RewriteFillTest, TheBudgetCountsTheBytesThatLandNotTheSources) {
  // Four tracks, each with a cover of noise that makes it larger than the budget of 1 MiB; fitted
  // within 300 x 300, all four fit it.
  std::vector<std::string> Paths;
  for (int I = 0; I < 4; ++I) {
    const std::string Path = Track(TAudioFormat::Flac, "noisy" + std::to_string(I));
    if (Path.empty()) GTEST_SKIP() << "flac is missing";
    const std::string Why = AddFlacCover(Path, MakeJpeg(1800, 1800, 60));
    if (!Why.empty()) GTEST_SKIP() << Why;
    ASSERT_GT(fs::file_size(Path), 1048576u) << "the cover is too small to tell";
    Paths.push_back(Path);
  }
  const json Done = Fill("Size=1\nCoverMax=300\n");
  const std::map<std::string, TBytes> Copies = Landed(Done);
  EXPECT_EQ(Copies.size(), 4u) << Done.dump();
  EXPECT_LE(Done["totals"]["bytes"].get<std::int64_t>(), 1048576);
  for (const auto& [Source, Bytes] : Copies)
    EXPECT_EQ(FlacAudio(Bytes), FlacAudio(ReadBytes(Source)));
}

TEST_F(RewriteFillTest, FreshPicksKnowTheSourceByItsOwnSizeAndTheCopyByWhatLanded) {
  const std::string Path = Track(TAudioFormat::Mp3, "fresh");
  if (Path.empty()) GTEST_SKIP() << "lame is missing";
  RetagAsId3v24(Path, "", {}, false);
  const auto SourceSize = static_cast<std::int64_t>(fs::file_size(Path));
  const json Done = Fill("Size=10\nID3=2.3\nFresh=1\n");
  ASSERT_EQ(Done["copies"].size(), 1u);
  const std::int64_t LandedSize = Done["copies"][0]["bytes"];
  ASSERT_NE(LandedSize, SourceSize);
  // Its lines: the source's with its own size (so the next fill finds it unchanged), the copy's with
  // what landed (so the next clearing finds it as written).
  std::stringstream History;
  History << std::ifstream(FStick + "/.trovamel-history").rdbuf();
  const std::string Text = History.str();
  EXPECT_NE(Text.find("1\t" + std::to_string(SourceSize) + "\t"), std::string::npos) << Text;
  EXPECT_NE(Text.find("copy\t" + std::to_string(LandedSize) + "\t"), std::string::npos) << Text;
}

TEST_F(RewriteFillTest, AFileTheRewriteCannotReadLandsAsItWasWithOneWarning) {
  const std::string Good = Track(TAudioFormat::Mp3, "good");
  if (Good.empty()) GTEST_SKIP() << "lame is missing";
  RetagAsId3v24(Good, "", {}, false);
  // An ID3v2.4 header whose tag would run far past the file's end, then audio.
  TBytes Cut = {'I', 'D', '3', 4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F};
  const TBytes Audio = Mp3Audio(ReadBytes(Good));
  Cut.insert(Cut.end(), Audio.begin(), Audio.end());
  const std::string Odd = FMusic + "/odd.mp3";
  WriteBytes(Odd, Cut);
  const json Done = Fill("Size=10\nID3=2.3\n");
  const std::map<std::string, TBytes> Copies = Landed(Done);
  ASSERT_EQ(Copies.size(), 2u) << Done.dump();
  EXPECT_EQ(Copies.at(Odd), Cut);
  EXPECT_EQ(Copies.at(Good).at(3), 3);
  int Warned = 0;
  for (const json& Warning : Done["warnings"])
    if (Warning["kind"] == "not-rewritten") {
      ++Warned;
      EXPECT_NE(Warning["text"].get<std::string>().find("odd.mp3"), std::string::npos) << Warning.dump();
    }
  EXPECT_EQ(Warned, 1) << Done["warnings"].dump();
}

TEST_F(RewriteFillTest, AnAlbumWhoseCopiesWaitForTheirNamesLandsEachWithItsOwnBytes) {
  // One album (the tracks share artist and album), its copies made first and named later in play
  // order: each must land with its own audio, never the bytes rewritten for another.
  std::map<std::string, TBytes> Sources;
  for (int I = 0; I < 3; ++I) {
    const std::string Path = Track(TAudioFormat::Mp3, "side" + std::to_string(I));
    if (Path.empty()) GTEST_SKIP() << "lame is missing";
    RetagAsId3v24(Path, "Side " + std::to_string(I), {}, false);
    Sources[Path] = ReadBytes(Path);
  }
  const json Done = Fill("Size=10\nID3=2.3\nPick=album\nSpacing=artist\n");
  const std::map<std::string, TBytes> Copies = Landed(Done);
  ASSERT_EQ(Copies.size(), 3u) << Done.dump();
  for (const auto& [Source, Bytes] : Copies) {
    SCOPED_TRACE(Source);
    EXPECT_EQ(Bytes.at(3), 3);
    EXPECT_EQ(Mp3Audio(Bytes), Mp3Audio(Sources.at(Source)));
  }
}

} // namespace

// The rewrite module on audio the encoders made: an MP3's ID3v2.4 tag landing as ID3v2.3, covers made
// with libjpeg and libpng and put in by metaflac and TagLib landing fitted within a square; the audio
// frames byte for byte every time.
#include "fill/Rewriter.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

#include "fill/FillSettings.h"
#include "fill/ImageScale.h"
#include "fill/RewrittenCopy.h"
#include "fill/TagReader.h"
#include "platform/Drives.h"
#include "tests/support/CoverArt.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace {

const TAudioTags kTags{"Zoë Varenne", "", "Été brûlant", "Nuit blanche", "Chanson", 3, 0, 2001};

TRewriteModule LoadedRewriter() {
  std::string Reason;
  TRewriteModule Module = TRewriteModule::Load(TROVAMEL_REWRITE_MODULE, Reason);
  EXPECT_TRUE(Module.IsLoaded()) << Reason;
  return Module;
}

class RewriteTest : public ::testing::Test {
protected:
  // A tone of Format with kTags, or "" with the test skipped when its encoder is missing.
  std::string Made(TAudioFormat Format, const std::string& Name) {
    const std::string Path = FDir / Name;
    const std::string Why = MakeTaggedAudio(Format, Path, kTags, 1500);
    if (Why.rfind("missing encoder", 0) == 0) {
      std::cout << "skipped: " << Why << "\n";
      return "";
    }
    EXPECT_EQ(Why, "");
    return Path;
  }

  TRewritten Rewrite(const std::string& Path, const TRewriteAsk& Ask) {
    return FRewriter.Rewrite(Path, ReadBytes(Path), Ask);
  }

  // The tags of Bytes as the tag module reads them once they lie in a file.
  TTags TagsOf(const TBytes& Bytes, const std::string& Name) {
    const std::string Path = FDir / Name;
    WriteBytes(Path, Bytes);
    std::string Reason;
    const TTagReader Reader(TTagModule::Load(TROVAMEL_TAG_MODULE, Reason));
    TFileFacts Opened;
    const TTagRead Read = Reader.Read(ToWindowsPath(Path), Opened);
    EXPECT_TRUE(Read.Read) << Read.Reason << Reason;
    TTags Tags = Read.Tags;
    Tags.DurationMs.reset();
    return Tags;
  }

  TTempDir FDir{"trovamel-rewrite"};
  TRewriteModule FRewriter = LoadedRewriter();
};

TEST_F(RewriteTest, AnId3v24TagLandsAsId3v23WithItsTagsAndTheSameAudio) {
  // Columns: the title the tag is given ("" keeps the encoder's), an ID3v1 tag at the end, and the text
  // encoding the title lands in (0 Latin-1, 1 UTF-16 with its BOM).
  struct TCase {
    const char* Title;
    bool WithId3v1;
    std::uint8_t TitleEncoding;
  };
  const std::vector<TCase> Cases = {
      {"", true, 0},                    // "Nuit blanche": Latin-1 holds it
      {"Été à Kyōto (東京)", false, 1}, // beyond Latin-1
  };
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE(I);
    const std::string Path = Made(TAudioFormat::Mp3, "v24-" + std::to_string(I) + ".mp3");
    if (Path.empty()) GTEST_SKIP() << "lame is missing";
    RetagAsId3v24(Path, C.Title, {}, C.WithId3v1);
    const TBytes Source = ReadBytes(Path);
    ASSERT_EQ(Source[3], 4) << "the fixture is no ID3v2.4";
    bool Found = false;
    Id3Frame(Source, "TDRC", Found);
    ASSERT_TRUE(Found) << "the fixture has no TDRC";

    const TRewritten Out = Rewrite(Path, {true, 0});
    ASSERT_TRUE(Out.Changed) << Out.Reason;
    EXPECT_TRUE(Out.TagRendered);
    ASSERT_GE(Out.Bytes.size(), 5u);
    EXPECT_EQ(std::string(Out.Bytes.begin(), Out.Bytes.begin() + 5), std::string("ID3\x03\x00", 5));
    EXPECT_EQ(Mp3Audio(Out.Bytes), Mp3Audio(Source));
    EXPECT_EQ(Id3v1Of(Out.Bytes), Id3v1Of(Source));
    EXPECT_EQ(Id3v1Of(Out.Bytes).empty(), !C.WithId3v1);
    EXPECT_EQ(TagsOf(Out.Bytes, "out.mp3"), TagsOf(Source, "in.mp3"));
    // The year as ID3v2.3 has it.
    Id3Frame(Out.Bytes, "TDRC", Found);
    EXPECT_FALSE(Found);
    const TBytes Year = Id3Frame(Out.Bytes, "TYER", Found);
    EXPECT_EQ(std::string(Year.begin(), Year.end()), std::string("\0"
                                                                 "2001",
                                                                 5));
    const TBytes Title = Id3Frame(Out.Bytes, "TIT2", Found);
    ASSERT_TRUE(Found);
    EXPECT_EQ(Title[0], C.TitleEncoding);
    if (C.TitleEncoding == 1) {
      EXPECT_TRUE((Title[1] == 0xFF && Title[2] == 0xFE) || (Title[1] == 0xFE && Title[2] == 0xFF));
    }
    const TBytes Artist = Id3Frame(Out.Bytes, "TPE1", Found);
    EXPECT_EQ(Artist.at(0), 0) << "Zoë fits Latin-1";
  }
}

TEST_F(RewriteTest, WhatIsAsAskedAlreadyKeepsItsBytes) {
  // lame writes ID3v2.3; a FLAC has no ID3v2 tag to change, nor does an MP3 with ID3v1 alone.
  const std::string Mp3 = Made(TAudioFormat::Mp3, "lame.mp3");
  const std::string Flac = Made(TAudioFormat::Flac, "tone.flac");
  if (Mp3.empty() || Flac.empty()) GTEST_SKIP() << "an encoder is missing";
  ASSERT_EQ(ReadBytes(Mp3)[3], 3);
  for (const std::string& Path : {Mp3, Flac}) {
    SCOPED_TRACE(Path);
    const TRewritten Out = Rewrite(Path, {true, 500});
    EXPECT_FALSE(Out.Changed);
    EXPECT_EQ(Out.Reason, "");
  }
  TBytes V1Only = Mp3Audio(ReadBytes(Mp3));
  const TBytes V1(128, 'x');
  V1Only.insert(V1Only.end(), {'T', 'A', 'G'});
  V1Only.insert(V1Only.end(), V1.begin(), V1.end() - 3);
  EXPECT_FALSE(FRewriter.Rewrite("v1.mp3", V1Only, {true, 0}).Changed);
}

TEST_F(RewriteTest, LargeCoversLandFittedAsBaselineJpegsAndSmallOnesKeepTheirBytes) {
  // Columns: the file's format, the cover's picture and size, the size it lands at (the same: its
  // bytes kept).
  struct TCase {
    TAudioFormat Format;
    bool Png;
    int Width, Height;
    int FitWidth, FitHeight;
  };
  const std::vector<TCase> Cases = {
      {TAudioFormat::Flac, false, 1500, 1500, 500, 500}, {TAudioFormat::Flac, false, 1400, 1000, 500, 357},
      {TAudioFormat::Flac, false, 300, 300, 300, 300},   {TAudioFormat::Flac, true, 600, 900, 333, 500},
      {TAudioFormat::Mp3, false, 1600, 1200, 500, 375},
  };
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE(I);
    const bool Flac = C.Format == TAudioFormat::Flac;
    const std::string Path = Made(C.Format, "cover-" + std::to_string(I) + "." + ExtensionOf(C.Format));
    if (Path.empty()) GTEST_SKIP() << "an encoder is missing";
    const TBytes Cover = C.Png ? MakePng(C.Width, C.Height) : MakeJpeg(C.Width, C.Height);
    if (Flac) {
      const std::string Why = AddFlacCover(Path, Cover);
      if (Why.rfind("missing", 0) == 0) GTEST_SKIP() << Why;
      ASSERT_EQ(Why, "");
    } else {
      RetagAsId3v24(Path, "", Cover, false);
    }
    const TBytes Source = ReadBytes(Path);
    const TRewritten Out = Rewrite(Path, {false, 500});
    EXPECT_EQ(Out.Reason, "");
    const bool Shrinks = C.FitWidth != C.Width;
    ASSERT_EQ(Out.Changed, Shrinks);
    EXPECT_EQ(Out.CoversScaled, Shrinks ? 1 : 0);
    if (!Shrinks) continue;
    // The same audio; and an MP3's tag stays the version it was.
    if (Flac) {
      EXPECT_EQ(FlacAudio(Out.Bytes), FlacAudio(Source));
      ASSERT_EQ(FlacCovers(Out.Bytes).size(), 1u);
    } else {
      EXPECT_EQ(Mp3Audio(Out.Bytes), Mp3Audio(Source));
      EXPECT_EQ(Out.Bytes[3], 4);
    }
    bool Found = false;
    const TBytes Landed = Flac ? FlacCovers(Out.Bytes).front() : TBytes(Id3Frame(Out.Bytes, "APIC", Found));
    // An APIC frame: encoding, "image/jpeg\0", picture type, empty description, then the picture.
    const std::string Mime = "image/jpeg";
    const TBytes Picture = Flac ? Landed : TBytes(Landed.begin() + 1 + Mime.size() + 1 + 1 + 1, Landed.end());
    const TPictureFacts Facts = JpegFacts(Picture);
    ASSERT_TRUE(Facts.Jpeg);
    EXPECT_TRUE(Facts.Baseline);
    EXPECT_EQ(Facts.Width, C.FitWidth);
    EXPECT_EQ(Facts.Height, C.FitHeight);
    // Each quarter where it was (a picture turned or mirrored would move them), near its colour.
    const std::uint8_t Expected[4][3] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {250, 250, 250}};
    for (int Q = 0; Q < 4; ++Q)
      for (int Channel = 0; Channel < 3; ++Channel)
        EXPECT_NEAR(Facts.Quarters[Q][Channel], Expected[Q][Channel], 12) << "quarter " << Q;
  }
}

TEST_F(RewriteTest, OggAndOpusCoversLandFittedWithTheirAudioPacketsAsTheyWere) {
  // Columns: the format, its header packets (the audio follows them).
  const std::vector<std::pair<TAudioFormat, std::size_t>> Cases = {{TAudioFormat::Ogg, 3},
                                                                   {TAudioFormat::Opus, 2}};
  for (const auto& [Format, Headers] : Cases) {
    SCOPED_TRACE(ExtensionOf(Format));
    const std::string Path = Made(Format, std::string("cover.") + ExtensionOf(Format));
    if (Path.empty()) continue;
    AddXiphCover(Path, MakeJpeg(1000, 800));
    const TBytes Source = ReadBytes(Path);
    const TRewritten Out = Rewrite(Path, {false, 400});
    ASSERT_TRUE(Out.Changed) << Out.Reason;
    EXPECT_EQ(Out.CoversScaled, 1);
    const std::vector<TBytes> Before = OggPackets(Source), After = OggPackets(Out.Bytes);
    ASSERT_EQ(After.size(), Before.size());
    ASSERT_GT(Before.size(), Headers);
    for (std::size_t I = Headers; I < Before.size(); ++I)
      ASSERT_EQ(After[I], Before[I]) << "packet " << I;
    EXPECT_LT(Out.Bytes.size(), Source.size());
    const std::string Landed = FDir / (std::string("landed.") + ExtensionOf(Format));
    WriteBytes(Landed, Out.Bytes);
    const std::vector<TBytes> Covers = XiphCovers(Landed);
    ASSERT_EQ(Covers.size(), 1u);
    const TPictureFacts Facts = JpegFacts(Covers[0]);
    EXPECT_TRUE(Facts.Baseline);
    EXPECT_EQ(Facts.Width, 400);
    EXPECT_EQ(Facts.Height, 320);
    EXPECT_EQ(TagsOf(Out.Bytes, std::string("tags.") + ExtensionOf(Format)),
              TagsOf(Source, std::string("was.") + ExtensionOf(Format)));
  }
}

TEST_F(RewriteTest, BothAtOnceAndCoversTheyCannotReadKeptWithTheirReason) {
  const std::string Mp3 = Made(TAudioFormat::Mp3, "both.mp3");
  if (Mp3.empty()) GTEST_SKIP() << "lame is missing";
  RetagAsId3v24(Mp3, "", MakeJpeg(800, 800), true);
  const TBytes Source = ReadBytes(Mp3);
  const TRewritten Both = Rewrite(Mp3, {true, 200});
  ASSERT_TRUE(Both.Changed) << Both.Reason;
  EXPECT_EQ(Both.Bytes[3], 3);
  EXPECT_EQ(Both.CoversScaled, 1);
  EXPECT_EQ(Mp3Audio(Both.Bytes), Mp3Audio(Source));
  EXPECT_EQ(Id3v1Of(Both.Bytes), Id3v1Of(Source));
  EXPECT_LT(Both.Bytes.size(), Source.size());

  // A cover of bytes no decoder reads stays as it is.
  const std::string Flac = Made(TAudioFormat::Flac, "odd.flac");
  if (Flac.empty()) GTEST_SKIP() << "flac is missing";
  TBytes Noise = MakeJpeg(700, 700);
  Noise.resize(Noise.size() / 3); // the header, half the scan
  std::fill(Noise.begin() + 2, Noise.begin() + 200, 0x55);
  const std::string Why = AddFlacCover(Flac, Noise, "700x700x24");
  if (!Why.empty()) GTEST_SKIP() << Why;
  const TRewritten Odd = Rewrite(Flac, {false, 500});
  EXPECT_FALSE(Odd.Changed);
  EXPECT_EQ(Odd.CoversKept, 1);
  EXPECT_NE(Odd.CoverReason, "");
}

TEST_F(RewriteTest, AFileCutShortIsLeftAsItIsWithItsReason) {
  const std::string Flac = Made(TAudioFormat::Flac, "cut.flac");
  if (Flac.empty()) GTEST_SKIP() << "flac is missing";
  ASSERT_EQ(AddFlacCover(Flac, MakeJpeg(900, 900)), "");
  TBytes Cut = ReadBytes(Flac);
  Cut.resize(2000); // inside the picture block
  const TRewritten Out = FRewriter.Rewrite("cut.flac", Cut, {false, 500});
  EXPECT_FALSE(Out.Changed);
  EXPECT_NE(Out.Reason, "");
}

TEST(ImageScaleTest, FitsWithinTheSquareKeepingItsAspect) {
  // Columns: width, height, square, then the fitted width and height.
  const std::vector<std::array<int, 5>> Cases = {{1500, 1500, 500, 500, 500}, {1400, 1000, 500, 500, 357},
                                                 {1000, 1400, 500, 357, 500}, {300, 300, 500, 300, 300},
                                                 {500, 200, 500, 500, 200},   {9000, 3, 64, 64, 1}};
  for (const auto& C : Cases) {
    int W = 0, H = 0;
    FitWithin(C[0], C[1], C[2], W, H);
    EXPECT_EQ(W, C[3]) << C[0] << "x" << C[1];
    EXPECT_EQ(H, C[4]) << C[0] << "x" << C[1];
  }
}

TEST(ImageScaleTest, EachPixelIsTheMeanOfTheAreaItCovers) {
  // 3 x 2 to 2 x 1: the left pixel covers one column and a half of the right's share.
  TRgbImage Source;
  Source.Width = 3;
  Source.Height = 2;
  Source.Pixels = {0, 0, 0, 90, 90, 90, 180, 180, 180, 0, 0, 0, 90, 90, 90, 180, 180, 180};
  const TRgbImage Out = AreaAverage(Source, 2, 1);
  ASSERT_EQ(Out.Pixels.size(), 6u);
  // Left: (0 * 1 + 90 * 0.5) / 1.5 = 30; right: (90 * 0.5 + 180 * 1) / 1.5 = 150.
  EXPECT_EQ(Out.Pixels[0], 30);
  EXPECT_EQ(Out.Pixels[3], 150);
  // Rows averaged too: a top row of 0 and a bottom one of 200 meet at 100.
  Source.Pixels = {0, 0, 0, 0, 0, 0, 0, 0, 0, 200, 200, 200, 200, 200, 200, 200, 200, 200};
  const TRgbImage Rows = AreaAverage(Source, 1, 1);
  EXPECT_EQ(Rows.Pixels[0], 100);
}

TEST(RewriterTest, WhichFilesAreAskedAndAMissingModule) {
  EXPECT_TRUE(MayRewrite("a.MP3", {true, 0}));
  EXPECT_TRUE(MayRewrite("a.flac", {false, 300}));
  EXPECT_FALSE(MayRewrite("a.flac", {true, 0}));
  EXPECT_TRUE(MayRewrite("a.opus", {false, 300}));
  EXPECT_FALSE(MayRewrite("a.ogg", {true, 0}));
  EXPECT_FALSE(MayRewrite("a.wav", {true, 300}));
  EXPECT_FALSE(MayRewrite("a.mp3", {false, 0}));
  std::string Reason;
  const TRewriteModule Missing = TRewriteModule::Load("/nonexistent/trovamel-rewrite.so", Reason);
  EXPECT_FALSE(Missing.IsLoaded());
  EXPECT_NE(Reason.find("nonexistent"), std::string::npos);
  EXPECT_NE(Missing.Rewrite("a.mp3", TBytes(10), {true, 0}).Reason, "");

  // A run that asks for a rewrite it cannot do is refused before anything is touched.
  const std::string Basic = "[Default]\nDirectory=/srv\nLetter=F\nSize=1\nExt0=mp3\n";
  EXPECT_EQ(RewriterFor(FillSettingsFromText(Basic, "/a.ini"), "/nonexistent/trovamel-rewrite.so"), nullptr);
  try {
    RewriterFor(FillSettingsFromText(Basic + "CoverMax=300\n", "/a.ini"), "/nonexistent/trovamel-rewrite.so");
    ADD_FAILURE() << "no refusal";
  } catch (const Exception& E) {
    EXPECT_NE(E.Message().find("nonexistent"), std::string::npos) << E.Message();
    EXPECT_NE(E.Message().find("nothing was deleted"), std::string::npos) << E.Message();
  }
  EXPECT_NE(RewriterFor(FillSettingsFromText(Basic + "ID3=2.3\n", "/a.ini"), TROVAMEL_REWRITE_MODULE),
            nullptr);
}

} // namespace

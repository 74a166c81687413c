// The conversion module through TConverter, on audio the encoders made: each MP3 read back frame by
// frame, its length, its tags and its forecast size; and the sources it cannot convert.
#include "fill/Converter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "fill/Mp3Forecast.h"
#include "fill/TagReader.h"
#include "platform/Drives.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace {

TConverter LoadedConverter() {
  std::string Reason;
  TConvertModule Module = TConvertModule::Load(TROVAMEL_CONVERT_MODULE, Reason);
  EXPECT_TRUE(Module.IsLoaded()) << Reason;
  return TConverter(Module);
}

// What the frame headers of an MP3 say, read here without any decoder.
struct TMp3Frames {
  std::string Fault; // the first header that is not MPEG-1 Layer III at one bitrate and rate
  std::size_t TagBytes = 0;
  int Kbps = 0;
  int Rate = 0;
  bool Mono = false;
  std::int64_t Count = 0;
};

TMp3Frames ReadFrames(const std::vector<unsigned char>& B) {
  TMp3Frames F;
  if (B.size() >= 10 && B[0] == 'I' && B[1] == 'D' && B[2] == '3')
    F.TagBytes = 10 + ((B[6] & 0x7Fu) << 21 | (B[7] & 0x7Fu) << 14 | (B[8] & 0x7Fu) << 7 | (B[9] & 0x7Fu)) +
                 ((B[5] & 0x10) != 0 ? 10 : 0);
  static constexpr int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int kRates[] = {44100, 48000, 32000, 0};
  std::size_t At = F.TagBytes;
  while (At < B.size()) {
    const std::string Where = "frame " + std::to_string(F.Count) + " at " + std::to_string(At);
    if (At + 4 > B.size() || B[At] != 0xFF || (B[At + 1] & 0xE0) != 0xE0)
      return F.Fault = Where + ": no sync", F;
    if (((B[At + 1] >> 3) & 3) != 3 || ((B[At + 1] >> 1) & 3) != 1)
      return F.Fault = Where + ": not MPEG-1 Layer III", F;
    const int Kbps = kKbps[B[At + 2] >> 4];
    const int Rate = kRates[(B[At + 2] >> 2) & 3];
    const bool Mono = (B[At + 3] >> 6) == 3;
    if (Kbps == 0 || Rate == 0) return F.Fault = Where + ": no bitrate or rate", F;
    if (F.Count == 0) F.Kbps = Kbps, F.Rate = Rate, F.Mono = Mono;
    if (Kbps != F.Kbps || Rate != F.Rate || Mono != F.Mono) return F.Fault = Where + ": another bitrate", F;
    At += static_cast<std::size_t>(144000 * Kbps / Rate + ((B[At + 2] >> 1) & 1));
    ++F.Count;
  }
  if (At != B.size()) F.Fault = "the last frame is cut";
  return F;
}

std::vector<unsigned char> Contents(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(In), {}};
}

const TAudioTags kFull{"Zoë Varenne", "Various Artists", "Été brûlant", "Nuit blanche", "Chanson", 3, 2,
                       2001};

TEST(ConverterTest, EachSourceBecomesConstantBitrateMp3WithItsTagsAndLength) {
  // Columns: format, layout of the tone, its length, bitrate, the rate and mode expected.
  struct TCase {
    TAudioFormat Format;
    TToneShape Shape;
    int Ms;
    int Kbps;
    int Rate;
    bool Mono;
  };
  const std::vector<TCase> Cases = {
      {TAudioFormat::Flac, {44100, 2}, 4000, 192, 44100, false},
      {TAudioFormat::Flac, {48000, 1}, 2500, 128, 48000, true},
      {TAudioFormat::Ogg, {44100, 2}, 3000, 320, 44100, false},
      {TAudioFormat::Opus, {48000, 2}, 3000, 96, 48000, false}, // Opus decodes at 48 kHz
      {TAudioFormat::Mp3, {44100, 2}, 2000, 32, 44100, false},
      {TAudioFormat::Wav, {22050, 1}, 3000, 192, 44100, true},  // resampled
      {TAudioFormat::Wav, {32000, 6}, 2000, 224, 32000, false}, // mixed down
      // Frames too small for the encoder's summary frame in stereo, and just large enough in mono.
      {TAudioFormat::Wav, {44100, 2}, 2000, 48, 44100, false},
      {TAudioFormat::Wav, {32000, 1}, 2000, 40, 32000, true},
  };
  std::string Reason;
  const TTagReader Tags(TTagModule::Load(TROVAMEL_TAG_MODULE, Reason));
  const TConverter Converter = LoadedConverter();
  TTempDir Dir("trovamel-convert");
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE(std::string(ExtensionOf(C.Format)) + " case " + std::to_string(I));
    const std::string Path = Dir / ("tone" + std::to_string(I) + "." + ExtensionOf(C.Format));
    const std::string Why = MakeTaggedAudio(C.Format, Path, kFull, C.Ms, C.Shape);
    if (!Why.empty()) {
      ASSERT_EQ(Why.rfind("missing encoder", 0), 0u) << Why;
      std::cout << "skipped: " << Why << "\n";
      continue;
    }
    TFileFacts Opened;
    const TTagRead Source = Tags.Read(ToWindowsPath(Path), Opened);
    ASSERT_TRUE(Source.Read) << Source.Reason;
    const TAudioFacts Facts = Converter.Probe(ToWindowsPath(Path));
    ASSERT_TRUE(Facts.Read) << Facts.Reason;
    EXPECT_EQ(Facts.Format, ExtensionOf(C.Format));

    std::int64_t Progress = 0;
    const TConvertOut Out = Converter.Convert(
        ToWindowsPath(Path), C.Kbps, Source.Tags, [] { return false; },
        [&Progress](std::int64_t Frames) { Progress = Frames; });
    ASSERT_TRUE(Out.Done) << Out.Reason;
    EXPECT_EQ(Progress, Facts.Frames);
    EXPECT_EQ(Out.OutputRate, C.Rate);

    const TMp3Frames Frames = ReadFrames(Out.Bytes);
    ASSERT_EQ(Frames.Fault, "");
    EXPECT_EQ(Frames.Kbps, C.Kbps);
    EXPECT_EQ(Frames.Rate, C.Rate);
    EXPECT_EQ(Frames.Mono, C.Mono);
    // Less a frame for the encoder's summary frame or its delay and flush (under two frames in all).
    const double Seconds = static_cast<double>((Frames.Count - 1) * 1152) / C.Rate;
    EXPECT_NEAR(Seconds, C.Ms / 1000.0, 0.1);

    const std::string Mp3 = Dir / ("tone" + std::to_string(I) + ".out.mp3");
    std::ofstream(Mp3, std::ios::binary)
        .write(reinterpret_cast<const char*>(Out.Bytes.data()),
               static_cast<std::streamsize>(Out.Bytes.size()));
    const TTagRead Landed = Tags.Read(ToWindowsPath(Mp3), Opened);
    ASSERT_TRUE(Landed.Read) << Landed.Reason;
    TTags Expected = Source.Tags, Got = Landed.Tags;
    Expected.DurationMs = Got.DurationMs = std::nullopt;
    EXPECT_EQ(Got, Expected);
    ASSERT_TRUE(Landed.Tags.DurationMs.has_value());
    EXPECT_NEAR(static_cast<double>(*Landed.Tags.DurationMs), C.Ms, 100);

    const auto Tag = static_cast<std::int64_t>(Converter.TagBytes(Source.Tags).size());
    EXPECT_EQ(static_cast<std::size_t>(Tag), Frames.TagBytes);
    // Within a frame: the frame count and the padding as the encoder makes them.
    const std::int64_t Forecast =
        ForecastMp3Bytes(Facts.Frames, Facts.SampleRate, Facts.Channels, C.Kbps, Tag);
    EXPECT_LE(std::abs(Forecast - static_cast<std::int64_t>(Out.Bytes.size())), 144000 * C.Kbps / C.Rate)
        << "forecast " << Forecast << ", real " << Out.Bytes.size();
  }
}

TEST(ConverterTest, ASourceItCannotConvertGivesItsReasonAndNoBytes) {
  const TConverter Converter = LoadedConverter();
  TTempDir Dir("trovamel-convert");
  const std::string Flac = Dir / "tone.flac";
  const std::string Why = MakeTaggedAudio(TAudioFormat::Flac, Flac, kFull, 3000, {44100, 2});
  if (!Why.empty()) GTEST_SKIP() << Why;
  // Damaged: the audio past the first frames overwritten, the headers kept.
  std::vector<unsigned char> Bytes = Contents(Flac);
  const std::string Damaged = Dir / "damaged.flac";
  for (std::size_t I = Bytes.size() / 3; I < Bytes.size(); ++I)
    Bytes[I] = static_cast<unsigned char>(I * 7919 >> 3);
  std::ofstream(Damaged, std::ios::binary)
      .write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
  const std::string Text = Dir / "notes.flac";
  std::ofstream(Text) << "not audio at all\n";

  struct TCase {
    std::string Path;
    std::string Reason;
  };
  for (const TCase& C : std::vector<TCase>{{Damaged, "it cannot be decoded: its audio is damaged"},
                                           {Text, "it cannot be decoded: "},
                                           {Dir / "gone.flac", "the file could not be opened: "}}) {
    SCOPED_TRACE(C.Path);
    const TConvertOut Out = Converter.Convert(ToWindowsPath(C.Path), 192, TTags(), {}, {});
    EXPECT_FALSE(Out.Done);
    EXPECT_TRUE(Out.Bytes.empty());
    EXPECT_EQ(Out.Reason.rfind(C.Reason, 0), 0u) << Out.Reason;
  }

  // A stop between blocks gives up the conversion, with no reason of the source's.
  int Asked = 0;
  const TConvertOut Stopped =
      Converter.Convert(ToWindowsPath(Flac), 192, TTags(), [&Asked] { return ++Asked > 2; }, {});
  EXPECT_TRUE(Stopped.Stopped);
  EXPECT_FALSE(Stopped.Done);
  EXPECT_TRUE(Stopped.Bytes.empty());
}

} // namespace

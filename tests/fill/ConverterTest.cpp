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
#include "tests/support/Mp3Frames.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace {

TConverter LoadedConverter() {
  std::string Reason;
  TConvertModule Module = TConvertModule::Load(TROVAMEL_CONVERT_MODULE, Reason);
  EXPECT_TRUE(Module.IsLoaded()) << Reason;
  return TConverter(Module);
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

    const TMp3Frames Frames = ReadMp3Frames(Out.Bytes);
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

    const auto Tag = static_cast<std::int64_t>(Converter.TagBytes(ToWindowsPath(Path), Source.Tags).size());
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

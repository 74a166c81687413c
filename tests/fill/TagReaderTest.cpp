// The tag module read through TTagReader, on audio the encoders made: every format's tags and length.
#include "fill/TagReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/Drives.h"
#include "tests/support/TaggedAudio.h"
#include "tests/support/TempFolder.h"

namespace {

// A failed load is recorded with its reason, yet the module is still returned: ASSERT_TRUE cannot
// be used here because it returns without a value, which only a void function allows. The caller's
// reads then fail as well.
TTagModule LoadedModule() {
  std::string Reason;
  TTagModule Module = TTagModule::Load(TROVAMEL_TAG_MODULE, Reason);
  EXPECT_TRUE(Module.IsLoaded()) << Reason;
  return Module;
}

// Every field is set and no two hold the same value, so a reader that mixes up two of them, such
// as track 3 and disc 2, is caught. The accented letters check that text keeps its encoding from
// the encoder to the reader.
const TAudioTags kFull{"Zoë Varenne", "Various Artists", "Été brûlant", "Nuit blanche", "Chanson", 3, 2,
                       2001};

TEST(TagReaderTest, ReadsEachFormatsTagsAndLength) {
  // Columns: format, tags given to the encoder, length of the tone, how far the length read may be off
  // (MP3 pads to whole frames and its encoder delay; Opus codes in 20 ms frames).
  struct TCase {
    TAudioFormat Format;
    TAudioTags Tags;
    int Ms;
    int Slack;
  };
  // An empty text or a 0 means the encoder is given no such tag; the checks below then expect the
  // field to be absent.
  const TAudioTags OnlyTitle{"", "", "", "Seul", "", 0, 0, 0};
  const std::vector<TCase> Cases = {
      {TAudioFormat::Flac, kFull, 1000, 1},       {TAudioFormat::Mp3, kFull, 1000, 80},
      {TAudioFormat::Ogg, kFull, 1000, 5},        {TAudioFormat::Opus, kFull, 1000, 25},
      {TAudioFormat::Flac, OnlyTitle, 2500, 1},   {TAudioFormat::Mp3, OnlyTitle, 2500, 80},
      {TAudioFormat::Wav, TAudioTags{}, 1500, 1},
  };
  const TTagReader Reader(LoadedModule());
  TTempDir Dir("trovamel-tags");
  int Made = 0;
  for (std::size_t I = 0; I < Cases.size(); ++I) {
    const TCase& C = Cases[I];
    SCOPED_TRACE(std::string(ExtensionOf(C.Format)) + " case " + std::to_string(I));
    const std::string Path = Dir / ("tone" + std::to_string(I) + "." + ExtensionOf(C.Format));
    const std::string Why = MakeTaggedAudio(C.Format, Path, C.Tags, C.Ms);
    if (!Why.empty()) {
      // rfind from position 0 tests for a prefix. Only a missing encoder lets the case be skipped;
      // any other reason fails the test, so a broken helper cannot pass as a skip.
      ASSERT_EQ(Why.rfind("missing encoder", 0), 0u) << Why;
      std::cout << "skipped: " << Why << "\n";
      continue;
    }
    ++Made;
    TFileFacts Opened;
    // Read also fills Opened with the facts of the file it opened, compared below with the size on
    // disk.
    const TTagRead Read = Reader.Read(ToWindowsPath(Path), Opened);
    ASSERT_TRUE(Read.Read) << Read.Reason;
    EXPECT_EQ(Opened.Size, static_cast<std::int64_t>(std::filesystem::file_size(Path)));
    // A tag that was not given must come back as nullopt, not as "" or 0, so both helpers turn the
    // encoder's empty values into that form.
    const auto Text = [](const std::string& S) { return S.empty() ? std::nullopt : std::optional(S); };
    const auto Number = [](int N) { return N == 0 ? std::nullopt : std::optional(N); };
    EXPECT_EQ(Read.Tags.Artist, Text(C.Tags.Artist));
    EXPECT_EQ(Read.Tags.AlbumArtist, Text(C.Tags.AlbumArtist));
    EXPECT_EQ(Read.Tags.Album, Text(C.Tags.Album));
    EXPECT_EQ(Read.Tags.Title, Text(C.Tags.Title));
    EXPECT_EQ(Read.Tags.Genre, Text(C.Tags.Genre));
    EXPECT_EQ(Read.Tags.Track, Number(C.Tags.Track));
    EXPECT_EQ(Read.Tags.Disc, Number(C.Tags.Disc));
    EXPECT_EQ(Read.Tags.Year, Number(C.Tags.Year));
    ASSERT_TRUE(Read.Tags.DurationMs.has_value());
    // Slack counts in both directions: an MP3 of 1000 ms with a slack of 80 passes from 920 to
    // 1080.
    EXPECT_NEAR(static_cast<double>(*Read.Tags.DurationMs), C.Ms, C.Slack);
  }
  // With seven cases, a count of 1 means the other six lacked their encoder. The test then shows
  // as skipped instead of passing on the WAV alone.
  if (Made == 1) GTEST_SKIP() << "no encoder installed: only the WAV was read";
}

TEST(TagReaderTest, AFileWithoutTagsGivesItsReasonAsAValue) {
  const TTagReader Reader(LoadedModule());
  TTempDir Dir("trovamel-tags");
  // Columns: name, content, whether the failure may pass with the file unchanged.
  struct TCase {
    const char* Name;
    const char* Content;
    // TagPassTest shows the effect: the text file's failure is answered from the cache on the next
    // pass, while the missing file's is not.
    bool Transient;
  };
  const std::vector<TCase> Cases = {
      {"notes.txt", "no audio here", false}, // a type TagLib does not read
      {"noise.flac", "fLaC but no stream info follows", false},
      {"missing.mp3", nullptr, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const std::string Path = Dir / C.Name;
    // A null content creates no file, so the read meets a path that does not exist.
    if (C.Content != nullptr) std::ofstream(Path) << C.Content;
    TFileFacts Opened;
    const TTagRead Read = Reader.Read(ToWindowsPath(Path), Opened);
    EXPECT_FALSE(Read.Read);
    EXPECT_FALSE(Read.Reason.empty());
    EXPECT_EQ(Read.Transient, C.Transient) << Read.Reason;
  }
}

TEST(TagReaderTest, AModuleThatIsMissingSaysWhy) {
  std::string Reason;
  const TTagModule Module = TTagModule::Load("/nonexistent/trovamel-tags.so", Reason);
  EXPECT_FALSE(Module.IsLoaded());
  EXPECT_NE(Reason.find("nonexistent"), std::string::npos) << Reason;
  TFileFacts Opened;
  // A reader can be built on a module that did not load; its reads fail with a reason instead of
  // calling into nothing.
  const TTagRead Read = TTagReader(Module).Read("Z:\\dev\\null", Opened);
  EXPECT_FALSE(Read.Read);
  EXPECT_FALSE(Read.Reason.empty());
}

} // namespace

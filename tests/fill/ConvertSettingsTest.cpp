// Convert, Bitrate and ConvertFrom as the settings reader takes them, and the refusal that keeps the
// next clearing able to find the MP3s.
#include "fill/ConvertSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fill/FillSettings.h"

namespace {

const std::string File = "/home/ann/.config/trovamel/trovamel.ini";
const std::string Basic = "[Default]\nDirectory=/srv/music\nLetter=F\nSize=100\n";

TEST(ConvertSettingsTest, TheKeysSayWhichCandidatesLandConverted) {
  // Columns: the keys, then extensions that convert and ones that land as they are.
  struct TCase {
    std::string Lines;
    int Kbps;
    std::vector<std::string> Converted;
    std::vector<std::string> Kept;
  };
  const std::vector<TCase> Cases = {
      {"Ext0=mp3\nExt1=flac\n", 192, {}, {"flac", "ogg", "mp3"}},
      {"Ext0=mp3\nBitrate=128\nConvertFrom=flac\n", 128, {}, {"flac"}}, // no Convert: nothing converts
      {"Ext0=MP3\nConvert=MP3\n", 192, {"flac", "FLAC", "ogg", "opus", "wav", "aiff"}, {"mp3", "m4a", "oga"}},
      {"Ext0=mp3\nConvert=mp3\nBitrate=320\nConvertFrom= FLAC ; wav;;mp3\n",
       320,
       {"flac", "wav", "mp3"},
       {"ogg", "opus"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Lines);
    const TFillSettings Settings = FillSettingsFromText(Basic + C.Lines, File);
    ASSERT_EQ(Settings.Refusal(), nullptr) << Settings.Refusal()->Text;
    EXPECT_EQ(Settings.Convert.BitrateKbps, C.Kbps);
    for (const std::string& Extension : C.Converted)
      EXPECT_TRUE(Settings.Convert.Converts(Extension)) << Extension;
    for (const std::string& Extension : C.Kept)
      EXPECT_FALSE(Settings.Convert.Converts(Extension)) << Extension;
  }
}

TEST(ConvertSettingsTest, ConvertingWithoutMp3AmongTheExtensionsIsRefusedUnlessTheRecordClears) {
  const TFillSettings Settings = FillSettingsFromText(Basic + "Ext0=flac\nExt1=ogg\nConvert=mp3\n", File);
  ASSERT_NE(Settings.Refusal(), nullptr);
  EXPECT_EQ(Settings.Refusal()->Key, "Convert");
  EXPECT_EQ(Settings.Refusal()->Text,
            "The setting Convert=mp3 in " + File +
                " lands MP3s, but no Ext key names mp3, so the next clearing would not find them: add "
                "Ext2=mp3, or set Clear=own. Nothing was deleted.");
  EXPECT_NE(FillSettingsFromText(Basic + "Ext0=flac\nClear=all\nConvert=mp3\n", File).Refusal(), nullptr);
  // What the clearing then looks for: mp3 beside the settings' extensions only where Clear=own needs it.
  struct TCase {
    std::string Lines;
    std::vector<std::string> Cleared;
  };
  const std::vector<TCase> Cases = {
      {"Ext0=flac\nExt1=Mp3\nConvert=mp3\n", {"flac", "Mp3"}},
      {"Ext0=flac\nExt1=Mp3\nConvert=mp3\nClear=own\n", {"flac", "Mp3"}},
      {"Ext0=flac\nExt1=ogg\nConvert=mp3\nClear=own\n", {"flac", "ogg", "mp3"}},
      {"Ext0=flac\nClear=own\n", {"flac"}},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Lines);
    const TFillSettings Taken = FillSettingsFromText(Basic + C.Lines, File);
    ASSERT_EQ(Taken.Refusal(), nullptr) << Taken.Refusal()->Text;
    const TStringList Cleared = ClearedExtensions(Taken);
    std::vector<std::string> Names;
    for (int I = 0; I < Cleared.Count(); ++I)
      Names.push_back(Cleared[I]);
    EXPECT_EQ(Names, C.Cleared);
  }
}

} // namespace

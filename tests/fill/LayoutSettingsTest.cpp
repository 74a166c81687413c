// FilesPerFolder, Numbered and Playlist: what each value means, and the values refused.
#include "fill/LayoutSettings.h"
#include "fill/FillSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

// Refusals quote this path to tell the user which file holds the setting.
const std::string File = "/home/ann/.config/trovamel/trovamel.ini";

// An empty value means the same as the part turned off. Leading zeros are taken, any whole number
// but 0 turns Numbered on, the playlist's ending may be in capitals, and 2147483647 is the largest
// count an int holds.
TEST(LayoutSettingsTest, SoundValues) {
  // Columns: FilesPerFolder, Numbered, Playlist as written; what they mean.
  const std::vector<std::tuple<std::string, std::string, std::string, int, bool, std::string>> Cases = {
      {"", "", "", 0, false, ""},
      {"0", "0", "", 0, false, ""},
      {"250", "1", "trovamel.m3u8", 250, true, "trovamel.m3u8"},
      {"1", "2", "CAR.M3U", 1, true, "CAR.M3U"},
      {"007", "", "my list (2).m3u", 7, false, "my list (2).m3u"},
      {"2147483647", "", "", 2147483647, false, ""},
  };
  for (const auto& [PerFolder, Numbered, Playlist, WantPerFolder, WantNumbered, WantPlaylist] : Cases) {
    SCOPED_TRACE(PerFolder + " | " + Numbered + " | " + Playlist);
    TLayoutSettings Layout;
    // An empty answer means the values were accepted and Layout filled in.
    EXPECT_EQ(CheckLayoutSettings(PerFolder, Numbered, Playlist, File, Layout), "");
    EXPECT_EQ(Layout.FilesPerFolder, WantPerFolder);
    EXPECT_EQ(Layout.Numbered, WantNumbered);
    EXPECT_EQ(Layout.Playlist, WantPlaylist);
  }
}

TEST(LayoutSettingsTest, RefusalsNameTheKeyAndTheValue) {
  // Columns: FilesPerFolder, Numbered, Playlist as written; the refusal.
  const std::string In = " in " + File + " ";
  // 2147483648 is one more than an int holds. Both slashes count as folder separators, on whatever
  // system the test runs. The name m3u has no dot and so lacks the ending, while .m3u8 has the
  // ending but nothing before it and is refused as a name. A blank just before the dot is refused
  // too, though blanks elsewhere in a name are fine.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> Cases = {
      {"ten", "", "", "The setting FilesPerFolder=\"ten\"" + In + "is not a whole number of 0 or more"},
      {"-1", "", "", "The setting FilesPerFolder=\"-1\"" + In + "is not a whole number of 0 or more"},
      {"2.5", "", "", "The setting FilesPerFolder=\"2.5\"" + In + "is not a whole number of 0 or more"},
      {"+3", "", "", "The setting FilesPerFolder=\"+3\"" + In + "is not a whole number of 0 or more"},
      {"2147483648", "", "", "The setting FilesPerFolder=\"2147483648\"" + In + "is not a whole number"},
      {"10", "yes", "", "The setting Numbered=\"yes\"" + In + "is not a whole number of 0 or more"},
      {"", "", "lists/car.m3u", "The setting Playlist=\"lists/car.m3u\"" + In + "names a folder"},
      {"", "", "lists\\car.m3u", "The setting Playlist=\"lists\\car.m3u\"" + In + "names a folder"},
      {"", "", "/car.m3u8", "The setting Playlist=\"/car.m3u8\"" + In + "names a folder"},
      {"", "", "\xC3\xA9t\xC3\xA9.m3u",
       "The setting Playlist=\"\xC3\xA9t\xC3\xA9.m3u\"" + In + "is not a plain ASCII"},
      {"", "", "car.pls", "The setting Playlist=\"car.pls\"" + In + "does not end in .m3u or .m3u8"},
      {"", "", "car.m3u.txt", "The setting Playlist=\"car.m3u.txt\"" + In + "does not end in .m3u or .m3u8"},
      {"", "", "m3u", "The setting Playlist=\"m3u\"" + In + "does not end in .m3u or .m3u8"},
      {"", "", "a:b.m3u", "The setting Playlist=\"a:b.m3u\"" + In + "is not a name that FAT sticks take"},
      {"", "", "con.m3u", "The setting Playlist=\"con.m3u\"" + In + "is not a name that FAT sticks take"},
      {"", "", "car .m3u", "The setting Playlist=\"car .m3u\"" + In + "is not a name that FAT sticks take"},
      {"", "", ".m3u8", "The setting Playlist=\".m3u8\"" + In + "is not a name that FAT sticks take"},
  };
  for (const auto& [PerFolder, Numbered, Playlist, Refusal] : Cases) {
    SCOPED_TRACE(PerFolder + " | " + Numbered + " | " + Playlist);
    TLayoutSettings Layout;
    // A mark no case would set. The row with 10 and yes shows why it matters: 10 is sound by
    // itself, but must not be stored when Numbered is refused.
    Layout.FilesPerFolder = 99;
    const std::string Said = CheckLayoutSettings(PerFolder, Numbered, Playlist, File, Layout);
    // rfind from position 0 can only match at the very start, so this checks that the message
    // begins with Refusal; the wording after it is left open.
    EXPECT_EQ(Said.rfind(Refusal, 0), 0u) << Said;
    EXPECT_NE(Said.find("nothing was deleted."), std::string::npos) << Said;
    EXPECT_EQ(Layout.FilesPerFolder, 99) << "a refused set of values was taken in part";
  }
}

TEST(LayoutSettingsTest, ReadFromTheDefaultSection) {
  // Read with the other settings; a budget, so that the reading gets to them.
  const TFillSettings Settings =
      FillSettingsFromText("[Drives]\nFilesPerFolder=3\n[default]\nSize=1\nfilesperfolder = 250\n"
                           "NUMBERED=1\nPlaylist=\"trovamel.m3u8\"\n",
                           File);
  const TLayoutSettings& Layout = Settings.Layout;
  EXPECT_EQ(Layout.FilesPerFolder, 250);
  EXPECT_TRUE(Layout.Numbered);
  EXPECT_EQ(Layout.Playlist, "trovamel.m3u8");

  const TFillSettings Bad = FillSettingsFromText("[Default]\nSize=1\nNumbered=yes\n", File);
  // Refusal() is null when the settings were accepted. ADD_FAILURE does not end the test, so the
  // else keeps the null pointer from being read.
  if (Bad.Refusal() == nullptr) {
    ADD_FAILURE() << "Numbered=yes was taken";
  } else {
    // The value stands bare in the file, but the message puts it in quotes, as CheckLayoutSettings
    // words it.
    EXPECT_NE(Bad.Refusal()->Text.find("Numbered=\"yes\""), std::string::npos) << Bad.Refusal()->Text;
  }
}

} // namespace

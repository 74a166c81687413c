// The settings as one value: each key read once, its values from the table, refusals naming the key
// and the value, unknown keys warned of; and the docs and the template taking the same table.
#include "fill/FillSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "fill/SettingsTemplate.h"

namespace {

const std::string File = "/home/ann/.config/trovamel/trovamel.ini";
const std::string Basic =
    "[Drives]\nF=/media/ann/PLAYER\n[Default]\nDirectory=/srv/music\nLetter=F\nSize=1\n";

// A bad value for every key of the table, with the start of why it is refused. A key added to the
// table without one fails RefusesEveryBadValueNamingItsKey.
const std::map<std::string, std::pair<std::string, std::string>> BadValues = {
    {"FilesPerFolder", {"ten", "is not a whole number of 0 or more"}},
    {"Numbered", {"yes", "is not a whole number of 0 or more"}},
    {"Playlist", {"lists/car.m3u", "names a folder"}},
    {"Fresh", {"maybe", "is neither 0 nor 1"}},
    {"Clear", {"onw", "is neither own nor all"}},
    {"TargetFolder", {"../x", "has a part \"..\""}},
    {"Reserve", {"-5", "is not a whole number of MiB, 0 or more"}},
    {"Exclude0", {"Audiobooks/*", "begins with neither / nor *"}},
    {"List", {"car.m3u8", "is not an absolute path"}},
    {"Duration", {"90", "is not a playing time"}},
    {"ExcludeGenre", {"; ;", "names no genre"}},
    {"Eject", {"yes", "is none of 0, 1 and poweroff"}},
    {"Pick", {"track", "is not \"album\""}},
    {"Balance", {"albums", "is not \"artist\""}},
    {"Spacing", {"artists", "is not \"artist\""}},
    {"ID3", {"2.4", "is not 2.3"}},
    {"CoverMax", {"63", "is not a whole number of pixels from 64 to 4096"}},
    {"Convert", {"aac", "is not mp3"}},
    {"Bitrate", {"150", "is not one of MP3's bitrates"}},
    {"ConvertFrom", {"flac; M4A", "names m4a, which Trovamel cannot decode"}},
};

std::string Warnings(const TFillSettings& Settings) {
  std::string Text;
  for (const TSettingsFinding& Finding : Settings.Findings)
    if (!Finding.Error) Text += Finding.Key + ": " + Finding.Text + "\n";
  return Text;
}

std::string SourceFile(const std::string& Name) {
  std::ifstream In(std::string(TROVAMEL_SOURCE_DIR) + "/" + Name);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// The lines from the one that holds First to the one that holds Last, both included.
std::string Between(const std::string& Text, const std::string& First, const std::string& Last) {
  const std::size_t From = Text.rfind('\n', Text.find(First)) + 1;
  const std::size_t To = Text.find('\n', Text.find(Last, From));
  if (Text.find(First) == std::string::npos || To == std::string::npos) return "";
  return Text.substr(From, To + 1 - From);
}

TEST(FillSettingsTest, EachKeyIsReadOnceIntoTheValueWithWhatItMeans) {
  const TFillSettings Settings = FillSettingsFromText(
      "[Drives]\nf=~/stick\nF=/elsewhere\nG=LABEL=CAR\n[Default]\nDirectory=/srv/a;/srv/b\nLetter=F:\n"
      "Size=$10\nExt0=mp3\nExt1=.ogg\nExt3=wav\nfresh=1\nFilesPerFolder=007\nPlaylist=car.m3u\n"
      "exclude1=*/Live/*\nExclude0=*/Audiobooks/*\nExclude3=*.wav\npick=ALBUM\nSpacing=artist\n",
      File);
  EXPECT_EQ(Settings.Refusal(), nullptr);
  EXPECT_EQ(Settings.Shown, File);
  EXPECT_EQ(Settings.Letter, "F");
  EXPECT_EQ(Settings.Directory, "/srv/a;/srv/b");
  EXPECT_EQ(Settings.MaxBytes, 16 * 1048576);
  ASSERT_EQ(Settings.Extensions.Count(), 2);
  EXPECT_EQ(Settings.Extensions[1], ".ogg");
  EXPECT_EQ(Settings.Drives.size(), 2u);
  EXPECT_EQ(Settings.Drives.at('G'), "LABEL=CAR");
  EXPECT_TRUE(Settings.Fresh);
  EXPECT_EQ(Settings.Layout.FilesPerFolder, 7);
  EXPECT_EQ(Settings.Layout.Playlist, "car.m3u");
  // Whole albums and spacing need the tags; balance is off.
  EXPECT_TRUE(Settings.PickAlbums && Settings.SpaceArtists && !Settings.BalanceArtists);
  EXPECT_TRUE(Settings.ReadsTags());
  // Ext1's dot is a warning of its own; Ext3 past the first missing key is no unknown key.
  EXPECT_EQ(Warnings(Settings).rfind("Ext1: The setting Ext1=\".ogg\"", 0), 0u) << Warnings(Settings);
  EXPECT_EQ(Settings.Findings.size(), 1u) << Warnings(Settings);

  // The plan's view: every key of the table, in its order, as read or as absence means.
  const std::vector<TParsedSetting> Parsed = ParsedSettings(Settings);
  ASSERT_EQ(Parsed.size(), SettingKeys().size());
  const std::vector<std::tuple<std::string, TSettingValue, bool>> Want = {
      {"FilesPerFolder", std::int64_t{7}, true},
      {"Numbered", false, false},
      {"Playlist", std::string("car.m3u"), true},
      {"Fresh", true, true},
      {"Clear", std::string("all"), false},
      {"TargetFolder", std::string(), false},
      {"Reserve", std::int64_t{0}, false},
      {"Duration", std::string(), false},
      {"ExcludeGenre", std::string(), false},
      // A family in key order, up to the first missing: Exclude3 is read by no run.
      {"Exclude0", std::vector<std::string>{"*/Audiobooks/*", "*/Live/*"}, true},
      {"List", std::string(), false},
      {"Eject", std::string("0"), false},
      {"Pick", std::string("album"), true},
      {"Balance", std::string(), false},
      {"Spacing", std::string("artist"), true},
      {"ID3", std::string(), false},
      {"CoverMax", std::int64_t{0}, false},
  };
  for (std::size_t I = 0; I < Want.size(); ++I) {
    SCOPED_TRACE(std::get<0>(Want[I]));
    EXPECT_EQ(Parsed[I].Key, std::get<0>(Want[I]));
    EXPECT_EQ(Parsed[I].Value, std::get<1>(Want[I]));
    EXPECT_EQ(Parsed[I].Given, std::get<2>(Want[I]));
  }
}

TEST(FillSettingsTest, CoverMaxTakesItsRangeAndId3OnlyTwoPointThree) {
  // Columns: the line, whether it is refused, then what it asks of the landing.
  const std::vector<std::tuple<std::string, bool, bool, int>> Rows = {
      {"CoverMax=64", false, false, 64},    {"CoverMax=4096", false, false, 4096},
      {"CoverMax=4097", true, false, 0},    {"CoverMax=300px", true, false, 0},
      {"ID3=2.3", false, true, 0},          {"ID3=2.3.0", true, false, 0},
      {"ID3=\nCoverMax=", false, false, 0}, // empty: no change
  };
  for (const auto& [Line, Refused, Id3v23, CoverMax] : Rows) {
    SCOPED_TRACE(Line);
    std::string Text = Basic + "Ext0=mp3\n" + Line + "\n";
    const TFillSettings Settings = FillSettingsFromText(Text, File);
    EXPECT_EQ(Settings.Refusal() != nullptr, Refused);
    EXPECT_EQ(Settings.Rewrite.Id3v23, Id3v23);
    EXPECT_EQ(Settings.Rewrite.CoverMax, CoverMax);
    EXPECT_EQ(Settings.RewritesCopies(), Id3v23 || CoverMax > 0);
  }
}

// "all" in any case, blanks around it, leaves the budget to the plan; anything near it is refused.
TEST(FillSettingsTest, SizeAllLeavesTheBudgetToTheRoom) {
  // Columns: Size as written, whether it reads as all, whether it is refused.
  const std::vector<std::tuple<std::string, bool, bool>> Rows = {
      {"all", true, false}, {" ALL\t", true, false}, {"All", true, false},
      {"al", false, true},  {"alll", false, true},   {"all 5", false, true},
  };
  for (const auto& [Size, All, Refused] : Rows) {
    SCOPED_TRACE(Size);
    const TFillSettings Settings = FillSettingsFromText(
        "[Default]\nDirectory=/srv/music\nLetter=F\nSize=" + Size + "\nExt0=mp3\nReserve=20\n", File);
    EXPECT_EQ(Settings.SizeAll, All);
    EXPECT_EQ(Settings.Refusal() != nullptr, Refused);
    if (All) {
      EXPECT_EQ(Settings.MaxBytes, 0);
      EXPECT_EQ(Settings.ReserveMiB, 20);
    }
  }
}

TEST(FillSettingsTest, RefusesEveryBadValueNamingItsKey) {
  for (const TSettingKey& Key : SettingKeys()) {
    SCOPED_TRACE(Key.Name);
    ASSERT_EQ(BadValues.count(Key.Name), 1u) << "no bad value to try for " << Key.Name;
    const auto& [Value, Why] = BadValues.at(Key.Name);
    // A warning found before stays, in its place; nothing after the refusal is read.
    const TFillSettings Settings =
        FillSettingsFromText(Basic + "Ext0=.mp3\n" + Key.Name + "=" + Value + "\nClera=own\n", File);
    ASSERT_NE(Settings.Refusal(), nullptr);
    EXPECT_EQ(Settings.Refusal()->Key, Key.Name);
    const std::string Named =
        std::string("The setting ") + Key.Name + "=\"" + Value + "\" in " + File + " " + Why;
    EXPECT_EQ(Settings.Refusal()->Text.rfind(Named, 0), 0u) << Settings.Refusal()->Text;
    EXPECT_NE(Settings.Refusal()->Text.find("; nothing was deleted."), std::string::npos);
    ASSERT_EQ(Settings.Findings.size(), 2u);
    EXPECT_EQ(Settings.Findings[0].Key, "Ext0");
    EXPECT_FALSE(Settings.Findings[0].Error);
  }
  // A family's later key is named as written.
  const TFillSettings Later = FillSettingsFromText(Basic + "Ext0=mp3\nExclude0=*/a/*\nExclude1=b/*\n", File);
  ASSERT_NE(Later.Refusal(), nullptr);
  EXPECT_EQ(Later.Refusal()->Key, "Exclude1");
  // The basic keys' refusals come first, as before the table: a missing file, a key still to set, Size.
  EXPECT_NE(FillSettingsFromText("[Default]\nSize=250 MB\nFresh=2\n", File).Refusal()->Text.find("Size="),
            std::string::npos);
}

TEST(FillSettingsTest, AKeyNoRunReadsIsAWarningNamingItNeverARefusal) {
  // Columns: the lines after the basic ones, the keys warned of.
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"Ext0=mp3\n", ""},
      {"ext0=mp3\nEXT1=ogg\nfilesperfolder=3\n", ""},
      {"Ext0=mp3\nClera=own\n", "Clera"},
      {"Ext0=mp3\nTargetFolders=x\nUnplug=maybe\n", "TargetFolders Unplug"},
      {"Ext0=mp3\nExt01=ogg\nExt65536=wav\nFresh1=1\n", "Ext01 Ext65536 Fresh1"},
      {"Ext0=mp3\nSizes=2\n", "Sizes"},
      {"Ext0=mp3\nExclude0=*/a/*\nexclude2=*/b/*\nExclude01=*/c/*\nExclude=*/d/*\n", "Exclude01 Exclude"},
  };
  for (const auto& [Lines, Keys] : Cases) {
    SCOPED_TRACE(Lines);
    const TFillSettings Settings = FillSettingsFromText(Basic + Lines, File);
    EXPECT_EQ(Settings.Refusal(), nullptr);
    std::string Warned;
    for (const TSettingsFinding& Finding : Settings.Findings) {
      Warned += (Warned.empty() ? "" : " ") + Finding.Key;
      EXPECT_NE(Finding.Text.find("The setting " + Finding.Key + "=\""), std::string::npos) << Finding.Text;
      EXPECT_NE(Finding.Text.find("is not one Trovamel knows"), std::string::npos) << Finding.Text;
    }
    EXPECT_EQ(Warned, Keys);
  }
  // A key of another section is no key of [Default].
  EXPECT_TRUE(FillSettingsFromText(Basic + "Ext0=mp3\n[Other]\nClera=own\n", File).Findings.empty());
}

TEST(FillSettingsTest, AMissingFileIsTheRefusalAndReadsNoKey) {
  const TFillSettings Settings = ReadFillSettings("Z:\\nonexistent\\trovamel.ini");
  ASSERT_NE(Settings.Refusal(), nullptr);
  EXPECT_EQ(Settings.Refusal()->Text.rfind("No settings file at /nonexistent/trovamel.ini.", 0), 0u)
      << Settings.Refusal()->Text;
  EXPECT_EQ(Settings.Findings.size(), 1u);
}

TEST(FillSettingsTest, TheReadmeTheManPageAndTheTemplateTakeTheKeysFromTheTable) {
  std::string Readme =
      "<!-- The keys beyond the basic ones, row by row as fill/SettingKeys.cpp gives them (a "
      "test compares). -->\n| Key | Values | Absent or empty | What it does |\n"
      "| --- | --- | --- | --- |\n";
  std::string Man = ".\\\" The keys beyond the basic ones, row by row as fill/SettingKeys.cpp gives them (a "
                    "test compares).\n";
  const std::string Template = SettingsTemplateText();
  const std::string Example = SourceFile("dist/trovamel.ini.example");
  for (const TSettingKey& Key : SettingKeys()) {
    Readme +=
        std::string("| `") + Key.Name + "` | " + Key.Values + " | " + Key.Absent + " | " + Key.Help + " |\n";
    Man += std::string(".TP\n.B ") + Key.Name + "\n" + Key.Values + "; absent or empty: " + Key.Absent +
           ". " + Key.Help + "\n";
    EXPECT_NE(Template.find(std::string("; ") + Key.Help + "\n" + Key.Example + "\n"), std::string::npos)
        << Key.Name;
    EXPECT_TRUE(Example.find(std::string(";") + Key.Name + "=") != std::string::npos ||
                Example.find(std::string("\n") + Key.Name + "=") != std::string::npos)
        << Key.Name;
  }
  Readme += "<!-- End of the keys. -->\n";
  Man += ".\\\" End of the keys.\n";
  EXPECT_EQ(Between(SourceFile("README.md"), "<!-- The keys beyond", "<!-- End of the keys. -->"), Readme);
  EXPECT_EQ(Between(SourceFile("dist/trovamel.1"), ".\\\" The keys beyond", ".\\\" End of the keys."), Man);

  // The basic keys too, each one the reader knows as basic, none a row of the other table.
  std::string Basic =
      ".\\\" The basic keys, row by row as fill/SettingKeys.cpp gives them (a test compares).\n";
  for (const TBasicKey& Key : BasicSettingKeys()) {
    EXPECT_TRUE(IsBasicKey(Key.Name)) << Key.Name;
    EXPECT_EQ(FindSettingKey(Key.Name), nullptr) << Key.Name;
    Basic += std::string(".TP\n.B ") + Key.Name + "\n" + Key.Values + "; absent or empty: " + Key.Absent +
             ". " + Key.Help + "\n";
  }
  Basic += ".\\\" End of the basic keys.\n";
  EXPECT_EQ(Between(SourceFile("dist/trovamel.1"), ".\\\" The basic keys", ".\\\" End of the basic keys."),
            Basic);
  // Whatever the reader takes as a key is a row of one table or the other: a key it reads cannot be
  // left out of the man page.
  for (const char* Name : {"Directory", "LETTER", "size", "Ext0", "Ext7", "ext65535"})
    EXPECT_TRUE(IsBasicKey(Name)) << Name;
  for (const char* Name : {"Ext07", "Ext65536", "Ext", "Directories", "Sizes"})
    EXPECT_FALSE(IsBasicKey(Name)) << Name;
}

} // namespace

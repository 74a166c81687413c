// The settings' checks that run before a fill: the home folder, keys still to set, the template.
#include "fill/SettingsCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "fill/SettingsTemplate.h"
#include "platform/Platform.h"

namespace {

TEST(SettingsCheckTest, ALeadingTildeIsTheHomeFolder) {
  // Columns: the value, the home folder, what it stands for.
  const std::tuple<const char*, const char*, const char*> Rows[] = {
      {"~/Music", "/home/ann", "/home/ann/Music"},
      {"~", "/home/ann", "/home/ann"},
      {"~/", "/home/ann", "/home/ann/"},
      {"~/Music", "/", "/Music"},
      {"~ann/Music", "/home/ann", "~ann/Music"}, // another user's: not looked up
      {"/srv/~/x", "/home/ann", "/srv/~/x"},
      {"~/Music", "", "~/Music"}, // no home known: left for the refusal of relative paths
      {"", "/home/ann", ""},
  };
  for (const auto& [Value, Home, Expected] : Rows) {
    SCOPED_TRACE(Value);
    EXPECT_EQ(ExpandHomeFolder(Value, Home), Expected);
  }
  // Each folder of a Directory value, the separators and empty entries kept as written.
  EXPECT_EQ(ExpandHomeFolders("~/a;/b;~;;~/c;", "/h"), "/h/a;/b;/h;;/h/c;");
  EXPECT_EQ(ExpandHomeFolders("", "/h"), "");
}

TEST(SettingsCheckTest, AKeyIsStillToSetOnlyWhileItsCommentedLineIsThere) {
  // Columns: the file, the key its message names ("" for none).
  const std::pair<std::string, std::string> Rows[] = {
      // Written for the old rules: no commented lines, so a missing key keeps its old meaning.
      {"[Default]\nLetter=F\nSize=1\nExt0=mp3\n", ""},
      {"[Default]\n;Directory=~/Music\nLetter=F\nSize=1\nExt0=mp3\n", "Directory"},
      {"[Default]\n  ;  directory  = x\nLetter=F\nSize=1\nExt0=mp3\n", "Directory"},
      {"[Default]\n;Directory=~/Music\nDirectory=/m\nLetter=F\nSize=1\nExt0=mp3\n", ""},
      {"[Default]\n;Directory=~/Music\nDirectory=\nLetter=F\nSize=1\nExt0=mp3\n", "Directory"},
      {"[Default]\nDirectory=/m\n;Size=1000\n;Letter=F\n", "Letter"},
      {"[Default]\n;Sizes=2\nLetter=F\n", ""},
      {"[Default]\n;Ext0=mp3\nLetter=F\nSize=1\n;Ext1=ogg\n", "Ext0"},
  };
  for (const auto& [File, Key] : Rows) {
    SCOPED_TRACE(File);
    const std::string Message = KeyStillToSet(File, TIniFile::FromText(File), "/s.ini");
    if (Key.empty())
      EXPECT_EQ(Message, "");
    else
      EXPECT_EQ(Message.rfind("The setting " + Key + " in /s.ini is still to set", 0), 0u) << Message;
  }
  // The drive that Letter names, once the keys of [Default] are set.
  const std::string Keys = "[Default]\nDirectory=/m\nLetter=f\nSize=1\nExt0=mp3\n";
  EXPECT_NE(KeyStillToSet("[Drives]\n;F=/media/you/PLAYER\n" + Keys,
                          TIniFile::FromText("[Drives]\n;F=/media/you/PLAYER\n" + Keys), "/s.ini")
                .find("The drive F: that Letter=f names is still to set in [Drives]"),
            std::string::npos);
  EXPECT_EQ(KeyStillToSet("[Drives]\n;F=x\nF=/media/x\n" + Keys,
                          TIniFile::FromText("[Drives]\n;F=x\nF=/media/x\n" + Keys), "/s.ini"),
            "");
}

TEST(SettingsCheckTest, TheTemplateSetsOnlyTheSafeClearingAndSaysWhatItKeepsFirst) {
  const std::string Text = SettingsTemplateText();
  const TIniFile Ini = TIniFile::FromText(Text);
  const std::vector<std::pair<std::string, std::string>> Set = {{"Clear", "own"}, {"TargetFolder", "Music"}};
  EXPECT_EQ(Ini.ReadSectionValues("Default"), Set);
  EXPECT_TRUE(Ini.ReadSectionValues("Drives").empty());
  // Every other line is a comment, a section or blank.
  std::size_t Start = 0;
  while (Start < Text.size()) {
    const std::size_t End = Text.find('\n', Start);
    const std::string Line = Text.substr(Start, End - Start);
    EXPECT_TRUE(Line.empty() || Line[0] == ';' || Line[0] == '[' || Line == "Clear=own" ||
                Line == "TargetFolder=Music")
        << Line;
    Start = End + 1;
  }
  // What the clearing keeps, and what Clear=all would delete, come before any key.
  EXPECT_LT(Text.find("your own files stay"), Text.find(";Directory="));
  EXPECT_LT(Text.find("Clear=all would DELETE EVERY FILE"), Text.find(";Directory="));
  EXPECT_NE(KeyStillToSet(Text, Ini, "/s.ini").find("Directory"), std::string::npos);
}

} // namespace

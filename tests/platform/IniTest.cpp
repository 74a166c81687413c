// Tests of INI reading: the reader's rules as one table, whole sections, and real files.
#include "platform/Ini.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/Drives.h"
#include "tests/support/FileContents.h"
#include "tests/support/TempFolder.h"

namespace {
// Feeds INI texts to the reader and checks what it gives back. Most of the work is done on text in
// memory through FromText, one key at a time and then a whole section, and the last test goes
// through a real file and its Windows path. This default stands for "not found": it appears in
// none of the texts, so a missing key can be told from one that is present but empty.
const std::string kDefault = "<default>";
}

TEST(IniTest, ReaderRules) {
  struct Case {
    const char* What;
    std::string Text;
    const char* Section;
    const char* Key;
    std::string Expected;
  };
  // Over the limit: the first 2,047 bytes are kept and the other 953 are dropped.
  const std::string Long(3000, 'x');
  // Exactly at the limit. Inside quotes it takes 2,049 bytes, so cutting before unquoting would
  // lose the closing quote and leave the opening one in the value.
  const std::string Exact(2047, 'y');
  const Case Cases[] = {
      // what, file text, section, key, value read
      {"plain", "[Default]\nLetter=F\n", "Default", "Letter", "F"},
      {"names ignore case", "[DEFAULT]\nletter=F\n", "default", "LETTER", "F"},
      {"blanks trimmed", "  [ Default ]  \n\t Letter \t=  F G \t\n", "Default", "Letter", "F G"},
      {"double quotes", "[s]\nk=\" a b \"\n", "s", "k", " a b "},
      {"single quotes", "[s]\nk='x'\n", "s", "k", "x"},
      {"unmatched quotes stay", "[s]\nk=\"x'\n", "s", "k", "\"x'"},
      {"lone quote stays", "[s]\nk=\"\n", "s", "k", "\""},
      {"comment line", "[s]\n;k=1\n  ; k=2\nk=3\n", "s", "k", "3"},
      {"semicolon inside a value", "[s]\nk=a;b\n", "s", "k", "a;b"},
      {"byte-order mark", "\xEF\xBB\xBF[s]\nk=v\n", "s", "k", "v"},
      {"CRLF", "[s]\r\nk=v\r\nj=w\r\n", "s", "k", "v"},
      {"last line without end", "[s]\nk=v", "s", "k", "v"},
      {"first key wins", "[s]\nk=1\nK=2\n", "s", "k", "1"},
      {"first section wins", "[s]\na=1\n[S]\nk=2\n", "s", "k", kDefault},
      {"empty value is not missing", "[s]\nk=\n", "s", "k", ""},
      {"value keeps later equals", "[s]\nk=a=b\n", "s", "k", "a=b"},
      {"key before any section", "k=v\n[s]\n", "s", "k", kDefault},
      {"missing key", "[s]\nk=v\n", "s", "j", kDefault},
      {"missing section", "[s]\nk=v\n", "t", "k", kDefault},
      {"key of another section", "[s]\n[t]\nk=v\n", "s", "k", kDefault},
      {"cut after 2,047 bytes", "[s]\nk=" + Long + "\n", "s", "k", Long.substr(0, 2047)},
      {"2,047 bytes kept whole", "[s]\nk=" + Exact + "\n", "s", "k", Exact},
      {"quotes go before the cut", "[s]\nk=\"" + Exact + "\"\n", "s", "k", Exact},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.What);
    // Each row is parsed afresh. Where a section name occurs twice, the search ends with the
    // first: "k" stands only under the second "[S]", so the default comes back.
    EXPECT_EQ(TIniFile::FromText(C.Text).ReadString(C.Section, C.Key, kDefault), C.Expected);
  }
}

TEST(IniTest, SectionValuesInFileOrder) {
  const TIniFile Ini = TIniFile::FromText("[Default]\nLetter=F\n"
                                          "[drives]\nF = /media/ann/PLAYER\nG=\"/mnt/my stick\"\n"
                                          "f=/ignored\n; H=/comment\n"
                                          "[Drives]\nK=/second/section\n");
  // Five lines could give a value, but two remain. The later "f" repeats F in another case, H is
  // commented out, and K belongs to a second section of the same name. Blanks around the equals
  // sign and the outer quotes are gone, while the blank inside "my stick" stays.
  const std::vector<std::pair<std::string, std::string>> Expected{{"F", "/media/ann/PLAYER"},
                                                                  {"G", "/mnt/my stick"}};
  EXPECT_EQ(Ini.ReadSectionValues("Drives"), Expected);
  // An unknown section gives an empty list, not an error.
  EXPECT_TRUE(Ini.ReadSectionValues("None").empty());
}

TEST(IniTest, ReadsFileByWindowsPath) {
  TTempDir Dir;
  ASSERT_FALSE(Dir.Path().empty());
  // Carries a byte-order mark and CRLF line ends together; a mark left in place would hide the
  // "[Default]" header.
  WriteFile(Dir / "trovamel.ini", "\xEF\xBB\xBF[Default]\r\nDirectory=D:\\Music\r\nSize=250\r\n");
  const TIniFile Ini(ToWindowsPath(Dir / "trovamel.ini"));
  EXPECT_EQ(Ini.ReadString("default", "directory", kDefault), "D:\\Music");
  EXPECT_EQ(Ini.ReadString("Default", "Size", kDefault), "250");

  // A file that does not exist acts like an empty one: construction goes through, and the lookups
  // fall back to the default or an empty list.
  const TIniFile Missing(ToWindowsPath(Dir / "none.ini"));
  EXPECT_EQ(Missing.ReadString("Default", "Size", kDefault), kDefault);
  EXPECT_TRUE(Missing.ReadSectionValues("Default").empty());
}

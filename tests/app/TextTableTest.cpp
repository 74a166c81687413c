// Columns lined up by the width a terminal gives each character: the table of widths, and the lines
// of a table whose labels hold wide and combining characters.
#include "app/TextTable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

TEST(TextTableTest, EachCharacterTakesTheColumnsATerminalGivesIt) {
  // Columns: the text, its display columns.
  const std::pair<const char*, std::size_t> Cases[] = {
      {"", 0},
      {"PLAYER 1", 8},
      {"Caf\xC3\xA9", 4},              // é as one code point
      {"Cafe\xCC\x81", 4},             // e and a combining acute accent
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4}, // 日本: wide
      {"\xED\x95\x9C\xEA\xB8\x80", 4}, // 한글: wide
      {"\xEF\xBC\xA1\xEF\xBC\xA2", 4}, // ＡＢ: fullwidth
      {"\xEF\xBD\xB6", 1},             // ｶ: halfwidth
      {"\xE3\x81\x8B\xE3\x82\x99", 2}, // か and a combining voiced mark
      {"\xF0\x9F\x8E\xB5", 2},         // 🎵
      {"a\xE2\x80\x8B"
       "b",
       2},                                                     // a zero-width space between
      {"\xD0\x9C\xD1\x83\xD0\xB7\xD1\x8B\xD0\xBA\xD0\xB0", 6}, // Музыка: one column each
      {"\xFF"
       "a",
       2},             // an invalid byte takes one
      {"\xE6\x97", 2}, // a sequence cut short: each byte one
  };
  for (const auto& [Text, Columns] : Cases) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(DisplayColumns(Text), Columns);
  }
}

TEST(TextTableTest, ColumnsLineUpWhateverTheLabelsHold) {
  const std::vector<std::vector<std::string>> Rows = {
      {"MOUNT POINT", "LABEL", "TYPE"},
      {"/media/a", "\xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE6\xAD\x8C", "exfat"}, // 日本の歌, 8 columns
      {"/media/b", "Caf\xC3\xA9", "vfat"},
      {"/media/c", "e\xCC\x81te\xCC\x81", "vfat"}, // 3 columns, 7 bytes
  };
  const std::string Table = AlignedTable(Rows);
  EXPECT_EQ(Table, "MOUNT POINT  LABEL     TYPE\n"
                   "/media/a     \xE6\x97\xA5\xE6\x9C\xAC\xE3\x81\xAE\xE6\xAD\x8C  exfat\n"
                   "/media/b     Caf\xC3\xA9      vfat\n"
                   "/media/c     e\xCC\x81te\xCC\x81       vfat\n");
  // The last column starts at one display column on every line: 11 + 2 + 8 + 2.
  std::size_t At = 0;
  for (const auto& Row : Rows) {
    const std::size_t End = Table.find('\n', At);
    const std::string Line = Table.substr(At, End - At);
    SCOPED_TRACE(Line);
    EXPECT_EQ(DisplayColumns(Line.substr(0, Line.rfind(Row[2]))), 23u);
    At = End + 1;
  }
}

} // namespace

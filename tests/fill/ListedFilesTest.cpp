#include "fill/ListedFiles.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

TEST(ListedFilesTest, EachEntryBecomesAHostPathInListOrder) {
  using TPaths = std::vector<std::string>;
  // Columns: the list's text, the host paths it gives from the folder /home/ann/lists.
  const std::vector<std::pair<std::string, TPaths>> Rows = {
      {"/srv/a.mp3\nb.mp3\n", {"/srv/a.mp3", "/home/ann/lists/b.mp3"}},
      // A byte-order mark, CRLF, comments and blank lines are no entries; the last line needs no end.
      {"\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,A - B\r\n\r\n/srv/a.mp3\r\n# note\r\nc.mp3",
       {"/srv/a.mp3", "/home/ann/lists/c.mp3"}},
      // "\" parts names; "." and ".." are text.
      {"..\\Music\\Rock\\a.mp3\n./x/../b.mp3\n/srv//c.mp3\n",
       {"/home/ann/Music/Rock/a.mp3", "/home/ann/lists/b.mp3", "/srv/c.mp3"}},
      // file:// addresses of this machine, decoded; a "\" in one is part of a name.
      {"file:///srv/a%20b%C3%A9.mp3\nFILE://localhost/srv/c.mp3\nfile:///srv/x\\y%2.mp3\n",
       {"/srv/a bé.mp3", "/srv/c.mp3", "/srv/x\\y%2.mp3"}},
      // A blank inside or around a name is the name's.
      {" a.mp3 \n", {"/home/ann/lists/ a.mp3 "}},
      {"", {}},
      {"\xEF\xBB\xBF", {}},
  };
  for (const auto& [Text, Paths] : Rows) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(ListEntries(Text, "/home/ann/lists"), Paths);
  }
}

TEST(ListedFilesTest, AListThatIsNotTextIsTold) {
  EXPECT_EQ(ListTextFault("/srv/é.mp3\r\n#EXTINF:1,ü\n"), "");
  EXPECT_EQ(ListTextFault(std::string("a\0b", 3)), "is not text: it holds a NUL byte at offset 1");
  EXPECT_EQ(ListTextFault("caf\xE9.mp3"), "is not text: it holds a byte that is not UTF-8 at offset 3");
  EXPECT_EQ(ListTextFault("\xC0\xAF"), "is not text: it holds a byte that is not UTF-8 at offset 0");
  EXPECT_NE(ListTextFault(std::string(kMaxListBytes + 1, 'a')), "");
}

// The playlist's text: header, one line per copy in the order added, the target's separator.
#include "fill/Playlist.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlaylistTest, LinesInOrderWithCrlfAndNoByteOrderMark) {
  TPlaylist List(PlaylistSeparator("fuse.fusefat"));
  EXPECT_EQ(List.Text(), "#EXTM3U\r\n");
  List.Add("001", "0001 Song.mp3");
  List.Add("", "Intro.ogg");
  List.Add("1000", "\xC3\xA9t\xC3\xA9.mp3");
  EXPECT_EQ(List.Text(), "#EXTM3U\r\n001\\0001 Song.mp3\r\nIntro.ogg\r\n1000\\\xC3\xA9t\xC3\xA9.mp3\r\n");
  EXPECT_EQ(List.Bytes(), static_cast<std::int64_t>(List.Text().size()));
  EXPECT_EQ(List.Lines(), 3);
  // What a line will cost is known before it is added.
  const std::string Next = List.LineFor("002", "x.mp3");
  const std::int64_t Before = List.Bytes();
  List.Add("002", "x.mp3");
  EXPECT_EQ(List.Bytes() - Before, static_cast<std::int64_t>(Next.size()));
}

TEST(PlaylistTest, BackslashOnlyOnTheFatFamily) {
  for (const char* Type : {"vfat", "msdos", "exfat", "ntfs3", "fuseblk", "fuse.fusefat"})
    EXPECT_EQ(PlaylistSeparator(Type), '\\') << Type;
  for (const char* Type : {"ext4", "btrfs", "tmpfs", "xfs", "fuse.sshfs", ""})
    EXPECT_EQ(PlaylistSeparator(Type), '/') << Type;
  TPlaylist List(PlaylistSeparator("ext4"));
  List.Add("001", "a.mp3");
  EXPECT_EQ(List.Text(), "#EXTM3U\r\n001/a.mp3\r\n");
}

} // namespace

// The playlist's text: header, one line per copy in the order added, the target's separator.
#include "fill/Playlist.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PlaylistTest, LinesInOrderWithCrlfAndNoByteOrderMark) {
  TPlaylist List(PlaylistSeparator("fuse.fusefat"));
  // The header is there before any track is added, so an empty list already takes 9 bytes.
  EXPECT_EQ(List.Text(), "#EXTM3U\r\n");
  List.Add("001", "0001 Song.mp3");
  // An empty folder leaves out the separator too, so the line is the bare name.
  List.Add("", "Intro.ogg");
  List.Add("1000", "\xC3\xA9t\xC3\xA9.mp3");
  EXPECT_EQ(List.Text(), "#EXTM3U\r\n001\\0001 Song.mp3\r\nIntro.ogg\r\n1000\\\xC3\xA9t\xC3\xA9.mp3\r\n");
  // Bytes counts UTF-8 bytes, line ends included: each é adds two.
  EXPECT_EQ(List.Bytes(), static_cast<std::int64_t>(List.Text().size()));
  EXPECT_EQ(List.Lines(), 3);
  // What a line will cost is known before it is added.
  const std::string Next = List.LineFor("002", "x.mp3");
  // The line for 002 must add 3 + 1 + 5 + 2 = 11 bytes, its CRLF included.
  const std::int64_t Before = List.Bytes();
  List.Add("002", "x.mp3");
  EXPECT_EQ(List.Bytes() - Before, static_cast<std::int64_t>(Next.size()));
}

TEST(PlaylistTest, BackslashOnlyOnTheFatFamily) {
  for (const char* Type : {"vfat", "msdos", "exfat", "ntfs3", "fuseblk", "fuse.fusefat"})
    EXPECT_EQ(PlaylistSeparator(Type), '\\') << Type;
  // A fuse prefix alone does not choose the backslash, and an empty type gets the slash.
  for (const char* Type : {"ext4", "btrfs", "tmpfs", "xfs", "fuse.sshfs", ""})
    EXPECT_EQ(PlaylistSeparator(Type), '/') << Type;
  // Only the separator changes with the target; the lines still end in CRLF.
  TPlaylist List(PlaylistSeparator("ext4"));
  List.Add("001", "a.mp3");
  EXPECT_EQ(List.Text(), "#EXTM3U\r\n001/a.mp3\r\n");
}

TEST(PlaylistTest, AnInfoLineGoesBeforeItsTrackWithTheTrackOwnArtist) {
  // Columns: playing time in ms, artist, title, the line.
  const struct {
    // Rounded to the nearest second, so 499 gives 0 and 1500 gives 2, while -1 stays -1.
    std::int64_t Ms;
    // With artist or title empty, the " - " goes as well.
    const char* Artist;
    // CR and LF each become one space, since a raw break would split the info line in two.
    const char* Title;
    const char* Line;
  } Cases[] = {
      {215400, "Nina", "Sinnerman", "#EXTINF:215,Nina - Sinnerman\r\n"},
      {499, "", "Intro", "#EXTINF:0,Intro\r\n"},
      {-1, "Band", "", "#EXTINF:-1,Band\r\n"},
      {1500, "A\r\nB", "T\nU", "#EXTINF:2,A  B - T U\r\n"},
  };
  for (const auto& C : Cases)
    EXPECT_EQ(ExtInfLine(C.Ms, C.Artist, C.Title), C.Line) << C.Line;
  TPlaylist List;
  const std::string Info = ExtInfLine(3000, "A", "T");
  List.Add("", "a.mp3", Info);
  EXPECT_EQ(List.Text(), "#EXTM3U\r\n#EXTINF:3,A - T\r\na.mp3\r\n");
  // The 9 is the header with its CRLF; LineFor counts the info line along with the track's.
  EXPECT_EQ(List.LineFor("", "a.mp3", Info).size(), List.Text().size() - 9);
}

} // namespace

#include "fill/ExcludeMasks.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

TEST(ExcludeMasksTest, MatchesTheWholePathByItsOwnRules) {
  // Columns: mask, host path, whether it matches.
  const std::vector<std::tuple<std::string, std::string, bool>> Rows = {
      // A folder named Audiobooks anywhere, and only a folder of that name.
      {"*/Audiobooks/*", "/srv/music/Audiobooks/Book 1/01.mp3", true},
      {"*/Audiobooks/*", "/srv/music/Rock/Audiobooks - Live.mp3", false},
      {"*/Audiobooks/*", "/srv/music/My Audiobooks/01.mp3", false},
      {"*/audiobooks/*", "/srv/music/AUDIOBOOKS/01.mp3", true},
      // "*" crosses "/" and may be empty; the mask covers the whole path.
      {"/srv/*.mp3", "/srv/a/b/c.mp3", true},
      {"/srv/*", "/srv/", true},
      {"/srv/*.mp3", "/srv/a.mp3.flac", false},
      {"/srv/music", "/srv/music/a.mp3", false},
      {"*Live*", "/srv/Rock/Audiobooks - Live.mp3", true},
      {"*a*a*a*b", "/aaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      // "?" is one character, a UTF-8 one whole; case is ignored for a to z only.
      {"/srv/?.mp3", "/srv/a.mp3", true},
      {"/srv/?.mp3", "/srv/ab.mp3", false},
      {"/srv/?.mp3", "/srv/é.mp3", true},
      {"/srv/*?.mp3", "/srv/é.mp3", true},
      {"/srv/é.mp3", "/srv/É.mp3", false},
      {"/SRV/*", "/srv/x", true},
  };
  for (const auto& [Mask, Path, Matches] : Rows) {
    SCOPED_TRACE(Mask + " over " + Path);
    EXPECT_EQ(MaskMatches(Mask, Path), Matches);
  }
}

TEST(ExcludeMasksTest, TheFirstMatchingMaskCountsTheFile) {
  const std::vector<std::string> Masks = {"*/Live/*", "*.ogg", "*/Live/*.ogg"};
  EXPECT_EQ(FirstMatchingMask(Masks, "/m/Live/a.ogg"), 0);
  EXPECT_EQ(FirstMatchingMask(Masks, "/m/a.ogg"), 1);
  EXPECT_EQ(FirstMatchingMask(Masks, "/m/a.mp3"), -1);
  EXPECT_EQ(FirstMatchingMask({}, "/m/a.mp3"), -1);
}

TEST(ExcludeMasksTest, RefusesAMaskThatNoHostPathMeets) {
  EXPECT_EQ(ExcludeMaskFault("*/x/*"), "");
  EXPECT_EQ(ExcludeMaskFault("/srv/x*"), "");
  EXPECT_NE(ExcludeMaskFault("Audiobooks/*"), "");
  EXPECT_NE(ExcludeMaskFault("C:\\Music\\*"), "");
}

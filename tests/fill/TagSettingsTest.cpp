// The value formats of Duration and ExcludeGenre.
#include "fill/TagSettings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Each unit may appear once, in the order h, m, s, and every number needs its unit. Minutes may
// pass 59: 0h90m equals 1h30m, 3600000 + 1800000 = 5400000. Outer spaces are dropped, inner ones
// refused, as is a total of zero. 100001h would fit the 64-bit result, so its refusal comes from
// an upper limit.
TEST(TagSettingsTest, APlayingTimeTakesHoursMinutesAndSecondsInOrder) {
  // Columns: text, milliseconds (-1: refused).
  const std::vector<std::pair<std::string, std::int64_t>> Cases = {
      {"90m", 5400000},   {"10h", 36000000},    {"1h30m", 5400000}, {"45s", 45000}, {" 1H2M3S ", 3723000},
      {"0h90m", 5400000}, {"90", -1},           {"1h90x", -1},      {"", -1},       {"m", -1},
      {"30m1h", -1},      {"1h1h", -1},         {"1h 30m", -1},     {"0m", -1},     {"-5m", -1},
      {"100001h", -1},    {"99999999999h", -1}, {"1.5h", -1},
  };
  for (const auto& [Text, Ms] : Cases) {
    SCOPED_TRACE(Text);
    std::int64_t Read = -1;
    EXPECT_EQ(ReadPlayingTime(Text, Read), Ms >= 0);
    if (Ms >= 0) {
      EXPECT_EQ(Read, Ms);
    }
  }
}

// The list is split at semicolons, trimmed and rid of empty pieces, while the space inside "Spoken
// Word" stays. The genre asked about is trimmed too.
TEST(TagSettingsTest, GenresAreWholeNamesIgnoringCase) {
  EXPECT_EQ(GenreNames(" Audiobook; Podcast;;Spoken Word ;"),
            (std::vector<std::string>{"Audiobook", "Podcast", "Spoken Word"}));
  EXPECT_TRUE(GenreNames(" ; ;").empty());
  const std::vector<std::string> Names = GenreNames("Audiobook;Spoken Word");
  EXPECT_TRUE(GenreIsAmong("spoken word", Names));
  EXPECT_TRUE(GenreIsAmong(" AUDIOBOOK ", Names));
  EXPECT_FALSE(GenreIsAmong("Audiobooks", Names));
  EXPECT_FALSE(GenreIsAmong("Spoken", Names));
  EXPECT_FALSE(GenreIsAmong("", Names));
}

} // namespace

// File times, Unix times and local calendar time under the tests' fixed time zone (Europe/Paris).
#include "platform/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace {

class TimeTest : public ::testing::Test {
protected:
  // CMake sets the zone; set it here too so that a run by hand gives the same answers.
  void SetUp() override {
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
  }
};

constexpr std::uint64_t FileTimeOfUnixEpoch = 116444736000000000ULL;

TEST_F(TimeTest, EncodesCalendarFields) {
  struct Case {
    int Year, Month, Day, Hour, Minute, Second, Millisecond;
    double Expected;
  };
  const Case Cases[] = {
      {1899, 12, 30, 0, 0, 0, 0, 0.0},
      {1899, 12, 31, 12, 0, 0, 0, 1.5},
      {1899, 12, 29, 12, 0, 0, 0, -1.5}, // before day 0 the time still counts away from zero
      {1900, 1, 1, 0, 0, 0, 0, 2.0},
      {2000, 2, 29, 6, 0, 0, 0, 36585.25},
      {2024, 1, 15, 0, 0, 0, 0, 45306.0},
      {1601, 1, 1, 0, 0, 0, 0, -109205.0},
      {2024, 1, 15, 23, 59, 59, 999, 45306.0 + 86399999.0 / 86400000.0},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Year << "-" << C.Month << "-" << C.Day << " " << C.Hour << ":"
                                    << C.Minute << ":" << C.Second << "." << C.Millisecond);
    EXPECT_DOUBLE_EQ(EncodeDateTime(C.Year, C.Month, C.Day, C.Hour, C.Minute, C.Second, C.Millisecond),
                     C.Expected);
  }
}

TEST_F(TimeTest, UnixTimesBecomeFileTimes) {
  EXPECT_EQ(UnixToFileTime(0, 0), FileTimeOfUnixEpoch);
  EXPECT_EQ(UnixToFileTime(1, 999'999'999), FileTimeOfUnixEpoch + 19'999'999);
  EXPECT_EQ(UnixToFileTime(-11'644'473'600, 0), 0u); // 1601-01-01
  EXPECT_EQ(UnixToFileTime(-11'644'473'601, 0), 0u); // before 1601: clamped
  EXPECT_EQ(UnixToFileTime(std::numeric_limits<std::int64_t>::max(), 0),
            std::numeric_limits<std::uint64_t>::max());
}

TEST_F(TimeTest, LocalTimeUsesTheOffsetOfThatDate) {
  struct Case {
    std::int64_t UnixSeconds;
    int Millisecond;
    int Year, Month, Day, Hour, Minute; // local
  };
  // Columns: UTC moment, and the local time in Paris.
  const Case Cases[] = {
      {1705320000, 250, 2024, 1, 15, 13, 0}, // 2024-01-15 12:00 UTC, winter: +1
      {1721044800, 999, 2024, 7, 15, 14, 0}, // 2024-07-15 12:00 UTC, summer: +2
      {1711845000, 0, 2024, 3, 31, 1, 30},   // 00:30 UTC, just before the change
      {1711848600, 0, 2024, 3, 31, 3, 30},   // 01:30 UTC, just after it
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(C.UnixSeconds);
    TDateTime Value = -1;
    ASSERT_TRUE(FileTimeToLocalDateTime(UnixToFileTime(C.UnixSeconds, C.Millisecond * 1'000'000LL), Value));
    EXPECT_NEAR(Value, EncodeDateTime(C.Year, C.Month, C.Day, C.Hour, C.Minute, 0, C.Millisecond), 1e-9);
  }
}

TEST_F(TimeTest, RefusesFileTimesOutOfRange) {
  TDateTime Value = 42;
  EXPECT_FALSE(FileTimeToLocalDateTime(0x8000000000000000ULL, Value));
  EXPECT_FALSE(FileTimeToLocalDateTime(std::numeric_limits<std::uint64_t>::max(), Value));
  EXPECT_TRUE(FileTimeToLocalDateTime(0x7FFFFFFFFFFFFFFFULL, Value));
  EXPECT_GT(Value, EncodeDateTime(30000, 1, 1, 0, 0, 0, 0));
}

} // namespace

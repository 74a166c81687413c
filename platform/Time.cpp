// File times (100-ns ticks since 1601 UTC), Unix times and local calendar time as TDateTime.
#include "platform/Time.h"

#include <ctime>
#include <limits>

namespace {

constexpr std::int64_t kTicksPerSecond = 10'000'000;
constexpr std::int64_t kTicksPerMillisecond = 10'000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochInFileSeconds = 11'644'473'600;
// Days from 1899-12-30 to 1970-01-01.
constexpr std::int64_t kUnixEpochInDateDays = 25'569;
constexpr double kMillisecondsPerDay = 86'400'000.0;

static_assert(sizeof(std::time_t) >= 8, "file times reach far past 2038");

// Days since 1970-01-01 of a proleptic Gregorian date (the era method: 400-year cycles).
std::int64_t DaysFromCivil(std::int64_t Year, int Month, int Day) {
  Year -= Month <= 2 ? 1 : 0;
  const std::int64_t Era = (Year >= 0 ? Year : Year - 399) / 400;
  const std::int64_t YearOfEra = Year - Era * 400;
  const std::int64_t DayOfYear = (153 * (Month + (Month > 2 ? -3 : 9)) + 2) / 5 + Day - 1;
  const std::int64_t DayOfEra = YearOfEra * 365 + YearOfEra / 4 - YearOfEra / 100 + DayOfYear;
  return Era * 146097 + DayOfEra - 719468;
}

} // namespace

bool FileTimeToLocalDateTime(std::uint64_t FileTime, TDateTime& Value) {
  // Windows refuses file times with the top bit set; so do we.
  if (FileTime > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
  const auto Ticks = static_cast<std::int64_t>(FileTime);
  const std::time_t Seconds = Ticks / kTicksPerSecond - kUnixEpochInFileSeconds;
  const int Milliseconds = static_cast<int>(Ticks % kTicksPerSecond / kTicksPerMillisecond);
  // localtime_r applies the offset in force at that moment, daylight saving included.
  std::tm Local{};
  if (localtime_r(&Seconds, &Local) == nullptr) return false;
  Value = EncodeDateTime(Local.tm_year + 1900, Local.tm_mon + 1, Local.tm_mday, Local.tm_hour, Local.tm_min,
                         Local.tm_sec, Milliseconds);
  return true;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int Millisecond) {
  const auto Date = static_cast<double>(DaysFromCivil(Year, Month, Day) + kUnixEpochInDateDays);
  const double Time =
      ((static_cast<double>(Hour) * 60 + Minute) * 60 + Second) * 1000.0 / kMillisecondsPerDay +
      Millisecond / kMillisecondsPerDay;
  // Before 1899-12-30 the integral part still names the day and the fraction its time of day, so the
  // time is counted away from zero: 1899-12-29 12:00 is -1.5.
  return Date >= 0 ? Date + Time : Date - Time;
}

std::uint64_t UnixToFileTime(std::int64_t Seconds, std::int64_t Nanoseconds) {
  // 128 bits hold any pair of inputs; results outside what a file time can hold are clamped.
  __int128 Ticks = (static_cast<__int128>(Seconds) + kUnixEpochInFileSeconds) * kTicksPerSecond;
  Ticks += Nanoseconds >= 0 ? Nanoseconds / 100 : -((-static_cast<__int128>(Nanoseconds) + 99) / 100);
  if (Ticks < 0) return 0;
  if (Ticks > static_cast<__int128>(std::numeric_limits<std::uint64_t>::max()))
    return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(Ticks);
}

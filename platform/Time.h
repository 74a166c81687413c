// File times and local calendar time.
#pragma once

#include <cstdint>

#include "platform/Types.h"

// 100-ns ticks since 1601-01-01 UTC -> local TDateTime (milliseconds kept), with the offset from UTC
// in force at that moment. False when it cannot be converted.
bool FileTimeToLocalDateTime(std::uint64_t FileTime, TDateTime& Value);
// Calendar fields -> TDateTime.
TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int Millisecond);
// Unix seconds + nanoseconds -> file time.
std::uint64_t UnixToFileTime(std::int64_t Seconds, std::int64_t Nanoseconds);

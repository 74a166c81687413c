// Pure helpers of the search: FileMatchesMask (exclusion masks) and DateInRange.
#include <gtest/gtest.h>

#include <string>

#include "components/FindFile.h"

TEST(FileMatchesMaskTest, FollowsTheRuleTable) {
  // File name (a bare name stands in C:\A\), mask, result.
  const struct {
    const char* File;
    const char* Mask;
    bool Result;
  } Cases[] = {
      {"readme.txt", "*.txt", true},
      {"README", "*.*", false}, // no dot in the name never matches a mask with one
      {"README.", "*.*", true},
      {"a.b.c", "*.*", false},
      {"a.b.c", "*.b.*", true},
      {"a.b.c", "*.c", false},
      {"BB.TXT", "*A.TXT", true}, // the A after the star is skipped
      {"A.TXT", "??.TXT", true},
      {"ABC", "A?C", true},
      {"AB", "A?C", false},
      {"song.mp3", "*.mp", false},
      {"song.mp3", "*.mp?", true},
      {"song.mp", "*.mp?", true},
      {"x", "*", true},
      {"x.txt", "*", false},
      {"ab", "*b", false}, // the name ends before the mask's B
      {"C:\\WORK\\TEMP\\x.y", "\\TEMP\\*.*", true},
      {"C:\\WORK\\MYTEMP\\x.y", "TEMP\\*.*", true}, // the folder part is a tail
      {"C:\\A\\B\\x.txt", "A\\*.*", false},
      {"C:\\WORK\\TEMP\\x.y", "C:\\TEMP\\*.*", true},
      {"\\\\SERVER\\SHARE\\x.y", "\\\\SERVER\\SHARE\\*.*", false}, // at most the folder less 2
      {"\\\\SERVER\\SHARE\\x.y", "\\SHARE\\*.*", true},
      {"C:\\WORK\\TEMP\\x.y", "D:\\WORK\\TEMP\\", false},
      {"C:\\WORK\\TEMP\\x.y", "?:\\WORK\\TEMP\\", true},
      {"C:\\WORK\\TEMP\\x.y", "c:\\work\\temp\\*.Y", true},
      {"C:\\A\\x.txt", "C:\\*.txt", true},
      {"C:\\A\\x.txt", "D:*.*", false},
      {"C:\\A\\x.txt", "C:*.*", true},
      {"C:\\A\\x.txt", "\\", true},
      {"C:\\A\\x.txt", "", true},
      {"x.txt", "", true},
  };
  for (const auto& C : Cases) {
    const std::string File = std::string(C.File).find('\\') == std::string::npos
                                 ? std::string("C:\\A\\") + C.File
                                 : std::string(C.File);
    SCOPED_TRACE(File + " against " + C.Mask);
    EXPECT_EQ(FileMatchesMask(File, C.Mask), C.Result);
  }
}

TEST(FileMatchesMaskTest, OddMasksAndNamesGiveAnAnswer) {
  // Worked through the rule by hand; under the sanitizers these also show no read out of range.
  const std::string Long(5000, '*');
  const struct {
    std::string File;
    std::string Mask;
    bool Result;
  } Cases[] = {
      {"C:\\A\\x.txt", "*", false},
      {"C:\\A\\x", ":", false},            // a lone ":" is a folder part the folder does not end with
      {"C:\\A\\x", "\\\\\\\\\\\\", false}, // folder part longer than the file's less 2
      {"C:\\A\\x", "*:", true},            // any drive, empty name part
      {"x", "*:", false},                  // no folder in the file name at all
      {"", "*", true},
      {"", "a", false},
      {"", "\\", false},
      {"C:\\A\\x.txt", Long, false},
      {"C:\\A\\" + std::string(3000, 'x'), Long, true},
      {"C:\\A\\x.txt", "*.txt\\", false}, // a trailing "\" makes it all a folder part
      {"C:\\A\\x.txt", "A\\", true},
      {"C:\\A\\..", "*.*", false},
      {"C:\\A\\x.", "?.?", true},
      {"C:\\A\\.", "*", false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File.substr(0, 40) + " against " + C.Mask.substr(0, 40));
    EXPECT_EQ(FileMatchesMask(C.File, C.Mask), C.Result);
  }
}

TEST(DateInRangeTest, BoundsAreDaysTimesOfDayOrMoments) {
  const double Day = 45000;      // a date
  const double Noon = Day + 0.5; // a moment on it
  // Value, Before, After, result.
  const struct {
    double Value, Before, After;
    bool Result;
  } Cases[] = {
      {Noon, 0, 0, true},          // neither bound set
      {Day + 0.999, Day, 0, true}, // a date bound includes the whole day
      {Day + 1.001, Day, 0, false},
      {Day - 0.001, 0, Day, false},
      {Day, 0, Day, true},
      {Day + 0.4, 0, 0.5, false}, // time of day on any day
      {Day + 0.5, 0, 0.5, true},
      {Day + 7.75, 0.5, 0, false},
      {Day + 7.25, 0.5, 0, true},
      {Noon, Noon, Noon, true}, // both bounds at one moment
      {Noon + 1e-6, Noon, Noon, false},
      {Noon - 1e-6, Noon, Noon, false},
      {Day + 0.2, Day + 0.25, Day + 0.1, true}, // a window of moments
      {Day + 0.3, Day + 0.25, Day + 0.1, false},
      {Day + 0.3, 0.75, Day, true}, // a date and a time of day together
      {Day - 1 + 0.3, 0.75, Day, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(testing::Message() << "Value " << C.Value << " Before " << C.Before << " After " << C.After);
    EXPECT_EQ(DateInRange(C.Value, C.Before, C.After), C.Result);
  }
}

// Where a run stands while it works, as a value each front renders: the search's count, the
// clearing's, the copies'.
#pragma once

#include <cstdint>
#include <string>

enum class TPhaseKind { Searching, ReadingTags, Clearing, Copying };

struct TFillPhase {
  TPhaseKind Kind = TPhaseKind::Searching;
  int Done = 0; // the files found, the files read for their tags, the deletions tried, or the copies landed
  int Of = 0;   // tags: the files to read; clearing: the files planned for deletion; copying: the candidates
  std::int64_t Bytes = 0;  // copying: the bytes of the copies landed
  std::int64_t Budget = 0; // copying: the fill's budget
  // copying, when the fill converts: the audio of the conversions landed, in ms; -1 when it does not
  std::int64_t AudioMs = -1;
};

// "Searching... 12,345 files", "Reading tags 1,200 of 5,000", "Clearing 120 of 212", "Copying 34 of ~210
// - 12.3 MiB/s - 1:02 left", with " - 1:02:03 of audio converted" when the fill converts. Seconds is how long
// the copying has run; the speed and the time left need one second of it.
std::string FillPhaseText(const TFillPhase& Phase, double Seconds);
// 12345 as "12,345".
std::string GroupedNumber(std::int64_t Value);

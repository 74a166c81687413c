// Fuzzes the reader of the history of fresh picks, which comes from whatever stick is plugged in: what
// it accepts is written back as it was, and any line it writes, whatever its path holds, reads back.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fill/FreshHistory.h"
#include "fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  THistory Read;
  if (ParseHistory(Text, Read)) {
    THistory Again;
    FUZZ_CHECK(ParseHistory(HistoryText(Read), Again));
    FUZZ_CHECK(HistoryText(Again) == HistoryText(Read));
    for (const THistoryLine& Line : Read.Lines)
      FUZZ_CHECK(!Line.Path.empty() && Line.Path.front() != '/');
  } else {
    FUZZ_CHECK(Read.Lines.empty());
  }

  // The input as a path of a line of this program's: every byte survives the escapes.
  if (Size >= 8 && Data[8 % Size] != '/') {
    THistoryLine Line;
    std::memcpy(&Line.Size, Data, sizeof Line.Size);
    Line.Size = Line.Size < 0 ? -(Line.Size + 1) : Line.Size;
    Line.Modified = static_cast<std::int64_t>(Data[0]) - 128;
    Line.Round = Data[1] % 4;
    Line.Path = Text.substr(8);
    if (Line.Path.empty() || Line.Path.front() == '/') return 0;
    THistory Written;
    Written.Lines.push_back(Line);
    THistory Back;
    FUZZ_CHECK(ParseHistory(HistoryText(Written), Back));
    FUZZ_CHECK(Back.Lines.size() == 1);
    FUZZ_CHECK(Back.Lines[0].Path == Line.Path && Back.Lines[0].Size == Line.Size &&
               Back.Lines[0].Modified == Line.Modified && Back.Lines[0].Round == Line.Round);
  }
  return 0;
}

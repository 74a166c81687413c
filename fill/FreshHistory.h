// The history of fresh picks as text: what landed on a target, by round, in the file .trovamel-history.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The name of the history in the target's root.
inline constexpr const char* kHistoryName = ".trovamel-history";
// A history that cannot be read is set aside under the first free one of kSetAsideNames names, never
// replacing anything: this one, then it with ".1" to ".9".
inline constexpr const char* kBadHistoryName = ".trovamel-history.bad";
inline constexpr int kSetAsideNames = 10;
// Set-aside name N, 0 to kSetAsideNames - 1: ".trovamel-history.bad", ".trovamel-history.bad.1", ...
std::string SetAsideName(int N);

// True for the name of the history or of one set aside, in any case: the clearing leaves them.
bool IsHistoryName(std::string_view Name);

// One source that landed: "3\t4194304\t1700000000\tRock/a.mp3", an extra with round "x".
struct THistoryLine {
  int Round = 0; // 0 for an extra, landed outside the round
  std::int64_t Size = 0;
  std::int64_t Modified = 0; // Unix seconds, UTC
  // Relative to the collection's folder, "/" between folders, never absolute.
  std::string Path;
  // The line as it was read, written back byte for byte; empty for a line made by this run.
  std::string Text;
};

struct THistory {
  std::vector<THistoryLine> Lines;
};

// Reads a history's text. False when it is not one: another first line, a line that is not four fields
// of the right form, a bad escape or an absolute path, a text that is not UTF-8 or does not end in a
// line end (a file cut short). Empty lines are passed over.
bool ParseHistory(std::string_view Text, THistory& History);
// The text of History: the first line, then each line (a read line as it was read), each ending in "\n".
std::string HistoryText(const THistory& History);
// One line without its "\n": round (or "x") TAB size TAB modified TAB path, the path with "\", TAB and
// newline escaped as "\\", "\t", "\n", and each byte that is not part of UTF-8 as "\xHH", so that the
// text is UTF-8 whatever the names hold.
std::string HistoryLineText(const THistoryLine& Line);

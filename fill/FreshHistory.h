// The history as text, in the file .trovamel-history: the fresh picks' rounds (what landed, and what
// was tried and failed, by round) and the record of the files the fills wrote on the target and left
// there.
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

// What a line tells.
enum class THistoryKind : std::uint8_t {
  Source,   // a source that landed in Round: "3\t4194304\t1700000000\tRock/a.mp3" (an old extra: "x")
  Tried,    // a source tried and failed in Round: "tried\t3\t4194304\t1700000000\tRock/a.mp3"
  Copy,     // a copy a fill wrote and left on the target: "copy\t4194304\t1700000100\t001/a.mp3"
  Playlist, // the playlist a fill wrote: "playlist\t120\t1700000100\tcar.m3u"
};

// One line of the history.
struct THistoryLine {
  int Round = 0; // 0 for an extra, landed outside the round (a version-1 line); 0 for a file
  std::int64_t Size = 0;
  std::int64_t Modified = 0; // Unix seconds, UTC
  // A source: relative to the collection's folder; a file: below the target's root. "/" between
  // folders, never absolute.
  std::string Path;
  // The line as it was read, written back byte for byte; empty for a line made by this run.
  std::string Text;
  THistoryKind Kind = THistoryKind::Source;

  // A copy or the playlist: a file on the target, not a source.
  bool OnTarget() const { return Kind == THistoryKind::Copy || Kind == THistoryKind::Playlist; }
};

struct THistory {
  std::vector<THistoryLine> Lines;
};

// The lines of History of kind Kind, in their order.
std::vector<THistoryLine> LinesOf(const THistory& History, THistoryKind Kind);

// Reads a history's text, version 1 (source lines only) or 2. False when it is not one: another first
// line (a version this program does not know), a line not of a known kind and form, a bad escape or an
// absolute path, a text that is not UTF-8. Empty lines are passed over. A version-1 text must end in a
// line end (it is written whole: one that does not was cut short); version 2 is appended to as copies
// land, so a last line without its line end is the append a kill cut short, and is passed over.
bool ParseHistory(std::string_view Text, THistory& History);
// The text of History, version 2: the first line, then each line (a read line as it was read), each
// ending in "\n".
std::string HistoryText(const THistory& History);
// One line without its "\n": its kind's word where it has one ("tried", "copy", "playlist"), the round
// (a source's, "x" for an extra; a tried one's), size, modified and path, TAB between them; the path
// with "\", TAB and newline escaped as "\\", "\t", "\n", and each byte that is not part of UTF-8 as
// "\xHH", so that the text is UTF-8 whatever the names hold.
std::string HistoryLineText(const THistoryLine& Line);
// The same lines as text, each with its "\n": what an append adds.
std::string HistoryLinesText(const std::vector<THistoryLine>& Lines);

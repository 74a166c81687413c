// Fresh picks: which candidates are new to the current round of a target's history, and the history
// that a fill's landings make.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fill/FreshHistory.h"

// A candidate as the history knows it; two are the same file when all three match, so a file that
// changed or moved counts as fresh.
struct TFreshSource {
  std::string Path;          // relative to the first Directory entry that holds it, "/" between folders
  std::int64_t Size = 0;     // as the search found it
  std::int64_t Modified = 0; // last write, Unix seconds, UTC
};

// The folders of a "Directory" value ("D:\Music;/srv/more"), each as a full Windows path ending in "\",
// as the search reports the candidates below them; an empty entry is the current folder.
std::vector<std::string> CollectionRoots(const std::string& Directory);
// Candidate ("D:\Music\Rock\a.mp3") relative to the first of Roots that holds it ("Rock/a.mp3"); the
// name alone when none does.
std::string CollectionPath(const std::string& Candidate, const std::vector<std::string>& Roots);
// A file time (100-ns ticks since 1601-01-01 UTC) as Unix seconds, rounded down.
std::int64_t UnixSeconds(std::uint64_t FileTime);

class TFreshRotation {
public:
  TFreshRotation() = default;
  // Largest is the largest size one fill could land (the budget less a byte, the target's file size
  // limit, its room once cleared): a larger candidate never holds a round open, nor does one of
  // LeftOut (the settings leave it out by its tags).
  TFreshRotation(const std::vector<TFreshSource>& Sources, const THistory& History, std::int64_t Largest,
                 const std::vector<int>& LeftOut = {});

  // The current round: the highest among the history's lines that match a candidate, or the next one
  // when every candidate that fits has landed in it (1 for a history that matches none).
  int Round() const { return FRound; }
  // True when this run opens Round: the lines of earlier rounds go from the history it writes.
  bool StartsRound() const { return FStartsRound; }
  // Candidate Index has not landed in the current round.
  bool Fresh(int Index) const { return FFresh.at(static_cast<std::size_t>(Index)) != 0; }
  int FreshCount() const { return FFreshCount; }

  // The line for a landing of candidate Index, with the size and time the copy found: in the round
  // when the candidate was fresh, else an extra.
  THistoryLine Landing(int Index, std::int64_t Size, std::int64_t Modified) const;
  // The line for candidate Index tried and failed in this round, as the search found it: it counts as
  // landed for the round's end.
  THistoryLine Tried(int Index) const;
  // The sources' lines of the history to write after this run: Old's source lines (without this
  // collection's extras, nor its lines of earlier rounds when this run opens a round; lines that
  // match no candidate stay as they are), then Landed. None of Old's files on the target.
  THistory Next(const THistory& Old, const std::vector<THistoryLine>& Landed) const;

private:
  std::vector<TFreshSource> FSources;
  std::vector<char> FFresh;
  int FFreshCount = 0;
  int FRound = 1;
  bool FStartsRound = true;
  // Which lines of the history that was read match a candidate.
  std::vector<char> FMatched;
};

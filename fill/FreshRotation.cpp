// Fresh picks: the current round, the fresh candidates and the history a fill writes.
#include "fill/FreshRotation.h"

#include <unordered_map>

#include "platform/Ascii.h"
#include "platform/Drives.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochSeconds = 11644473600;

std::string KeyOf(const std::string& Path, std::int64_t Size, std::int64_t Modified) {
  std::string Key = Path;
  Key += '\0';
  Key += std::to_string(Size);
  Key += '\0';
  Key += std::to_string(Modified);
  return Key;
}

} // namespace

std::vector<std::string> CollectionRoots(const std::string& Directory) {
  // Split as the search splits its Location.
  std::vector<std::string> Roots;
  std::string Rest = Directory;
  do {
    std::string Piece;
    if (const auto Semicolon = Rest.find(';'); Semicolon != std::string::npos) {
      Piece.assign(Rest, 0, Semicolon);
      Rest.erase(0, Semicolon + 1);
    } else {
      Piece.swap(Rest);
    }
    std::string Root = ExpandFileName(Piece.empty() ? std::string(".") : Piece);
    if (Root.empty() || Root.back() != '\\') Root += '\\';
    Roots.push_back(std::move(Root));
  } while (!Rest.empty() && Rest != ";");
  return Roots;
}

std::string CollectionPath(const std::string& Candidate, const std::vector<std::string>& Roots) {
  std::size_t Start = Candidate.rfind('\\') + 1; // the name alone, when no root holds it
  for (const std::string& Root : Roots)
    if (Candidate.size() > Root.size() &&
        SameIgnoringAsciiCase(std::string_view(Candidate).substr(0, Root.size()), Root)) {
      Start = Root.size();
      break;
    }
  // A drive root's files come as "D:\\name".
  while (Start < Candidate.size() && Candidate[Start] == '\\')
    ++Start;
  std::string Path = Candidate.substr(Start);
  for (char& C : Path)
    if (C == '\\') C = '/';
  return Path;
}

std::int64_t UnixSeconds(std::uint64_t FileTime) {
  return static_cast<std::int64_t>(FileTime / 10000000) - kUnixEpochSeconds;
}

TFreshRotation::TFreshRotation(const std::vector<TFreshSource>& Sources, const THistory& History,
                               std::int64_t Largest, const std::vector<int>& LeftOut)
    : FSources(Sources), FFresh(Sources.size(), 1), FMatched(History.Lines.size(), 0) {
  std::unordered_map<std::string, std::vector<int>> ByKey;
  for (std::size_t I = 0; I < Sources.size(); ++I)
    ByKey[KeyOf(Sources[I].Path, Sources[I].Size, Sources[I].Modified)].push_back(static_cast<int>(I));

  // Each line counts only for the candidates it matches: another collection's rounds are its own.
  int Highest = 0;
  std::vector<const std::vector<int>*> Matches(History.Lines.size(), nullptr);
  for (std::size_t L = 0; L < History.Lines.size(); ++L) {
    const THistoryLine& Line = History.Lines[L];
    // The files on the target are no sources.
    if (Line.OnTarget()) continue;
    const auto Found = ByKey.find(KeyOf(Line.Path, Line.Size, Line.Modified));
    if (Found == ByKey.end()) continue;
    FMatched[L] = 1;
    Matches[L] = &Found->second;
    if (Line.Round > Highest) Highest = Line.Round;
  }
  FRound = Highest > 0 ? Highest : 1;
  FStartsRound = Highest == 0;
  for (std::size_t L = 0; L < History.Lines.size(); ++L)
    if (Matches[L] != nullptr && History.Lines[L].Round == FRound)
      for (const int I : *Matches[L])
        FFresh[static_cast<std::size_t>(I)] = 0;

  // The round is over once every candidate that could land has landed in it, or was tried in it and
  // failed (an unreadable source, a name the target takes in no form): it is tried again in the next
  // round rather than holding this one open for ever. With none that could land,
  // it stays open rather than counting up at every fill.
  std::vector<char> Out(Sources.size(), 0);
  for (const int I : LeftOut)
    Out.at(static_cast<std::size_t>(I)) = 1;
  bool AnyFits = false, AllLanded = true;
  for (std::size_t I = 0; I < Sources.size(); ++I)
    if (Sources[I].Size <= Largest && Out[I] == 0) {
      AnyFits = true;
      if (FFresh[I] != 0) AllLanded = false;
    }
  if (Highest > 0 && AnyFits && AllLanded) {
    ++FRound;
    FStartsRound = true;
    FFresh.assign(Sources.size(), 1);
  }
  for (const char F : FFresh)
    FFreshCount += F != 0;
}

THistoryLine TFreshRotation::Tried(int Index) const {
  const TFreshSource& Source = FSources.at(static_cast<std::size_t>(Index));
  THistoryLine Line;
  Line.Kind = THistoryKind::Tried;
  Line.Round = FRound;
  Line.Size = Source.Size;
  Line.Modified = Source.Modified;
  Line.Path = Source.Path;
  return Line;
}

THistoryLine TFreshRotation::Landing(int Index, std::int64_t Size, std::int64_t Modified) const {
  THistoryLine Line;
  Line.Round = Fresh(Index) ? FRound : 0;
  Line.Size = Size;
  Line.Modified = Modified;
  Line.Path = FSources.at(static_cast<std::size_t>(Index)).Path;
  return Line;
}

THistory TFreshRotation::Next(const THistory& Old, const std::vector<THistoryLine>& Landed) const {
  THistory Result;
  for (std::size_t L = 0; L < Old.Lines.size(); ++L) {
    // Kept: lines of other collections, and this collection's lines of the round still open; never
    // its extras (a landing outside the round adds nothing to it: the history stays bounded), nor
    // the files on the target, which the record of this fill's files keeps apart.
    const THistoryLine& Line = Old.Lines[L];
    if (Line.OnTarget()) continue;
    const bool Matched = L < FMatched.size() && FMatched[L] != 0;
    if (!Matched || (!FStartsRound && Line.Round != 0)) Result.Lines.push_back(Line);
  }
  Result.Lines.insert(Result.Lines.end(), Landed.begin(), Landed.end());
  return Result;
}

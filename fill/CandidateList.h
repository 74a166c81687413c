// TCandidateList: the fill's candidate paths held compactly, each folder once and the names in one buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileIdentity.h"

// Candidates arrive grouped by folder (a search reports a folder's files together), so a run of names
// shares one copy of its folder; a name costs its characters, one offset and what the search found of
// the file (its size and identity), so that a fill need not open each pick to learn them again. Paths
// read back as Folder + "\" + Name, in the order they were added.
class TCandidateList {
public:
  int Count() const { return static_cast<int>(FEnds.size()); }
  // The full path of candidate Index (0 <= Index < Count()).
  std::string Strings(int Index) const {
    const auto I = static_cast<std::size_t>(Index);
    const std::size_t End = FEnds.at(I); // out of range throws, as a string list's index does
    // The last run that starts at or before Index holds it.
    const auto Run = std::prev(std::upper_bound(
        FRuns.begin(), FRuns.end(), I, [](std::size_t Value, const TRun& R) { return Value < R.First; }));
    const std::size_t Begin = I == 0 ? 0 : FEnds[I - 1];
    std::string Path;
    Path.reserve(Run->Folder.size() + 1 + (End - Begin));
    Path += Run->Folder;
    Path += '\\';
    Path.append(FNames, Begin, End - Begin);
    return Path;
  }
  std::string operator[](int Index) const { return Strings(Index); }
  // The runs of candidates that share a folder, in the order they were added; a folder may come
  // again in a later run.
  std::size_t Runs() const { return FRuns.size(); }
  const std::string& RunFolder(std::size_t Run) const { return FRuns.at(Run).Folder; }
  // The candidates of run Run are RunFirst(Run) up to RunFirst(Run + 1), or Count() after the last.
  int RunFirst(std::size_t Run) const { return static_cast<int>(FRuns.at(Run).First); }
  // The name of candidate Index, without its folder.
  std::string_view Name(int Index) const {
    const auto I = static_cast<std::size_t>(Index);
    const std::size_t Begin = I == 0 ? 0 : FEnds[I - 1];
    return std::string_view(FNames).substr(Begin, FEnds.at(I) - Begin);
  }
  // What the search found of candidate Index: its size, or -1 where it was added without one, and its
  // identity.
  std::int64_t Size(int Index) const { return FFacts.at(static_cast<std::size_t>(Index)).Size; }
  const TFileIdentity& Identity(int Index) const {
    return FFacts.at(static_cast<std::size_t>(Index)).Identity;
  }
  // Its last write in ns since 1970 (TSearchRec::ModifiedNs), or -1 where it was added without one.
  std::int64_t ModifiedNs(int Index) const { return FFacts.at(static_cast<std::size_t>(Index)).ModifiedNs; }
  // Appends Folder + "\" + Name, with what the search found of it; returns its index.
  int Add(std::string_view Folder, std::string_view Name, std::int64_t Size = -1, TFileIdentity Identity = {},
          std::int64_t ModifiedNs = -1) {
    if (FRuns.empty() || FRuns.back().Folder != Folder) FRuns.push_back({FEnds.size(), std::string(Folder)});
    FNames.append(Name);
    FEnds.push_back(FNames.size());
    FFacts.push_back({Size, Identity, ModifiedNs});
    return Count() - 1;
  }
  void Clear() {
    // Gives the memory back too: a list of a million candidates is not kept for the next run.
    FRuns = {};
    FEnds = {};
    FNames = {};
    FFacts = {};
  }

private:
  struct TRun {
    std::size_t First; // index of the run's first candidate
    std::string Folder;
  };
  std::vector<TRun> FRuns;
  std::vector<std::size_t> FEnds; // end of each name in FNames
  std::string FNames;
  struct TFacts {
    std::int64_t Size;
    TFileIdentity Identity;
    std::int64_t ModifiedNs;
  };
  std::vector<TFacts> FFacts; // one for each name
};

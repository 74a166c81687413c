// TCandidateList: the fill's candidate paths held compactly, each folder once and the names in blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/FileIdentity.h"

// Candidates arrive grouped by folder (a search reports a folder's files together), so a run of names
// shares one copy of its folder; a name costs its characters, one offset and what the search found of
// the file (its size and identity), so that a fill need not open each pick to learn them again. Paths
// read back as Folder + "\" + Name, in the order they were added.
class TCandidateList {
public:
  TCandidateList() = default;
  // Names stay where they were first written: a move keeps them there, a copy writes its own. The
  // list moved from is left empty.
  TCandidateList(TCandidateList&& Other) noexcept { *this = std::move(Other); }
  TCandidateList& operator=(TCandidateList&& Other) noexcept {
    if (this == &Other) return *this;
    FRuns = std::exchange(Other.FRuns, {});
    FBlocks = std::exchange(Other.FBlocks, {});
    FCount = std::exchange(Other.FCount, 0);
    FChunks = std::exchange(Other.FChunks, {});
    FNext = std::exchange(Other.FNext, nullptr);
    FRoom = std::exchange(Other.FRoom, 0);
    FChunkSize = std::exchange(Other.FChunkSize, 0);
    return *this;
  }
  TCandidateList(const TCandidateList& Other) { Append(Other); }
  TCandidateList& operator=(const TCandidateList& Other) {
    if (this != &Other) {
      TCandidateList Copy(Other);
      *this = std::move(Copy);
    }
    return *this;
  }

  int Count() const { return static_cast<int>(FCount); }
  // The full path of candidate Index (0 <= Index < Count()).
  std::string Strings(int Index) const {
    const auto I = static_cast<std::size_t>(Index);
    const TEntry& E = Entry(I); // out of range throws, as a string list's index does
    // The last run that starts at or before Index holds it.
    const auto Run = std::prev(std::upper_bound(
        FRuns.begin(), FRuns.end(), I, [](std::size_t Value, const TRun& R) { return Value < R.First; }));
    std::string Path;
    const std::string_view Name(E.Name);
    Path.reserve(Run->Folder.size() + 1 + Name.size());
    Path += Run->Folder;
    Path += '\\';
    Path.append(Name);
    return Path;
  }
  std::string operator[](int Index) const { return Strings(Index); }
  // The runs of candidates that share a folder, in the order they were added; a folder may come
  // again in a later run.
  std::size_t Runs() const { return FRuns.size(); }
  std::string_view RunFolder(std::size_t Run) const { return FRuns.at(Run).Folder; }
  // The candidates of run Run are RunFirst(Run) up to RunFirst(Run + 1), or Count() after the last.
  int RunFirst(std::size_t Run) const { return static_cast<int>(FRuns.at(Run).First); }
  // The name of candidate Index, without its folder.
  std::string_view Name(int Index) const { return Entry(static_cast<std::size_t>(Index)).Name; }
  // What the search found of candidate Index: its size, or -1 where it was added without one, and its
  // identity.
  std::int64_t Size(int Index) const { return Entry(static_cast<std::size_t>(Index)).Size; }
  const TFileIdentity& Identity(int Index) const { return Entry(static_cast<std::size_t>(Index)).Identity; }
  // Its last write in ns since 1970 (TSearchRec::ModifiedNs), or -1 where it was added without one.
  std::int64_t ModifiedNs(int Index) const { return Entry(static_cast<std::size_t>(Index)).ModifiedNs; }
  // Appends Folder + "\" + Name (which holds no zero byte), with what the search found of it; returns
  // its index.
  int Add(std::string_view Folder, std::string_view Name, std::int64_t Size = -1, TFileIdentity Identity = {},
          std::int64_t ModifiedNs = -1) {
    AddEntry(Folder, {Keep(Name), Size, Identity, ModifiedNs});
    return Count() - 1;
  }
  // Appends every candidate of Other, in its order.
  void Append(const TCandidateList& Other) {
    for (std::size_t Run = 0; Run < Other.FRuns.size(); ++Run)
      for (std::size_t I = Other.FRuns[Run].First; I < Other.RunEnd(Run); ++I) {
        const TEntry& E = Other.Entry(I);
        AddEntry(Other.FRuns[Run].Folder, {Keep(E.Name), E.Size, E.Identity, E.ModifiedNs});
      }
  }
  // The same, taking Other's names where they are and giving its memory back as it goes, so that
  // joining lists holds no second copy of them; Other is left empty.
  void Append(TCandidateList&& Other) {
    for (std::unique_ptr<char[]>& Chunk : Other.FChunks)
      FChunks.push_back(std::move(Chunk));
    // Its runs move over whole, but for a first one that goes on with this list's last folder.
    const std::size_t Base = FCount;
    for (TRun& Run : Other.FRuns)
      if (Run.First != 0 || FRuns.empty() || FRuns.back().Folder != Run.Folder)
        FRuns.push_back({Base + Run.First, Run.Folder});
    for (std::size_t I = 0; I < Other.FCount; ++I) {
      PushEntry(Other.Entry(I));
      // Each of its blocks goes as soon as it is copied.
      if ((I + 1) % kBlockEntries == 0) Other.FBlocks[I / kBlockEntries].reset();
    }
    Other.Clear();
  }
  void Clear() {
    // Gives the memory back too: a list of a million candidates is not kept for the next run.
    FRuns = {};
    FBlocks = decltype(FBlocks)();
    FCount = 0;
    FChunks = decltype(FChunks)();
    FNext = nullptr;
    FRoom = 0;
    FChunkSize = 0;
  }

private:
  // The list grows by blocks: what it holds already is never moved, so a million candidates cost no
  // copy of those before them (doubling a vector took a fifth of the walk's time).
  static constexpr std::size_t kChunk = 256 * 1024;
  // The first blocks are smaller, doubling up to kChunk: a run of a few files (one list per extension)
  // maps and touches no quarter of a megabyte per list.
  static constexpr std::size_t kFirstChunk = 4 * 1024;
  // The entries too go in blocks, of a fixed count: a million candidates take a thousand blocks, and
  // an index finds its block by a division.
  static constexpr std::size_t kBlockEntries = 1024;
  struct TEntry;
  void AddEntry(std::string_view Folder, const TEntry& Entry) {
    if (FRuns.empty() || FRuns.back().Folder != Folder)
      FRuns.push_back({FCount, {Keep(Folder), Folder.size()}});
    PushEntry(Entry);
  }
  void PushEntry(const TEntry& Entry) {
    if (FCount % kBlockEntries == 0)
      FBlocks.push_back(std::make_unique_for_overwrite<TEntry[]>(kBlockEntries));
    FBlocks.back()[FCount % kBlockEntries] = Entry;
    ++FCount;
  }
  const TEntry& Entry(std::size_t Index) const {
    if (Index >= FCount) throw std::out_of_range("TCandidateList: no candidate " + std::to_string(Index));
    return FBlocks[Index / kBlockEntries][Index % kBlockEntries];
  }
  // One past the last candidate of run Run.
  std::size_t RunEnd(std::size_t Run) const { return Run + 1 < FRuns.size() ? FRuns[Run + 1].First : FCount; }
  // Names end with a zero byte rather than carry their length: a file name holds none, and a
  // million candidates are 8 MB smaller.
  const char* Keep(std::string_view Name) {
    if (Name.empty()) return "";
    const std::size_t Needed = Name.size() + 1;
    if (Needed > FRoom) {
      FChunkSize = FChunkSize == 0 ? kFirstChunk : std::min(kChunk, FChunkSize * 2);
      const std::size_t Size = std::max(FChunkSize, Needed);
      FChunks.push_back(std::make_unique_for_overwrite<char[]>(Size));
      FNext = FChunks.back().get();
      FRoom = Size;
    }
    char* At = FNext;
    *std::copy(Name.begin(), Name.end(), At) = '\0';
    FNext += Needed;
    FRoom -= Needed;
    return At;
  }
  struct TRun {
    std::size_t First;       // index of the run's first candidate
    std::string_view Folder; // in one of FChunks, as the names
  };
  struct TEntry {
    const char* Name; // in one of FChunks, ended by a zero byte
    std::int64_t Size;
    TFileIdentity Identity;
    std::int64_t ModifiedNs;
  };
  std::deque<TRun> FRuns;
  std::vector<std::unique_ptr<TEntry[]>> FBlocks;
  std::size_t FCount = 0;
  std::deque<std::unique_ptr<char[]>> FChunks;
  char* FNext = nullptr;
  std::size_t FRoom = 0;      // bytes left in the last chunk
  std::size_t FChunkSize = 0; // the size of the last chunk made, 0 before the first
};

// Fresh picks for one fill: the candidates as the history knows them, the history read from the
// target, the round it gives, the copies that landed and the history written after them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fill/FreshHistoryFile.h"
#include "fill/FreshRotation.h"
#include "platform/Types.h"

class TFreshPicks {
public:
  // Directory is the settings' "Directory" value: candidates are named relative to its folders.
  void Begin(const std::string& Directory);
  // Candidate Path (its Windows path), in the order of the candidate list, with what the search found.
  void Add(const std::string& Path, std::int64_t Size, std::uint64_t LastWriteTime);
  // Reads the history in the folder Root holds, setting a damaged one aside unless DryRun, and finds
  // the round. Largest is the largest size this fill could land; the candidates LeftOut never do.
  void Start(const TTargetRoot& Root, bool DryRun, std::int64_t Largest,
             const std::vector<int>& LeftOut = {});

  const TFreshRotation& Rotation() const { return FRotation; }
  const std::vector<std::int64_t>& Sizes() const { return FSizes; }
  THistoryState HistoryState() const { return FRead.State; }
  // How the history was read, and where a damaged one was (or would be) set aside.
  const THistoryRead& HistoryRead() const { return FRead; }

  // Candidate Index's last write as the search found it, in ns since 1970 (to the second).
  std::int64_t SearchedModifiedNs(int Index) const;
  // The history's size once candidate Index lands too: the room the fill keeps free for it.
  std::int64_t BytesWith(int Index) const;
  // Candidate Index is being copied: its line's room is held until it lands or fails.
  void Picked(int Index);
  // Candidate Index landed; Size and ModifiedNs are what its copy found (ns since 1970).
  void Landed(int Index, std::int64_t Size, std::int64_t ModifiedNs);
  // Candidate Index's copy failed: its room is given back.
  void Dropped(int Index);
  int LandedCount() const { return static_cast<int>(FLanded.size()); }
  // Writes the history with this fill's landings under Temporary, then renames it into place.
  TOSError Write(const std::string& Root, const std::string& Temporary) const;

private:
  std::vector<std::string> FRoots;
  std::vector<TFreshSource> FSources;
  std::vector<std::int64_t> FSizes;
  THistoryRead FRead;
  TFreshRotation FRotation;
  std::vector<THistoryLine> FLanded;
  std::int64_t FBytes = 0;   // the history's text as it would be written now
  std::int64_t FPending = 0; // the room held for the lines of the copies in flight
};

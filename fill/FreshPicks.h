// The history of one fill: the candidates as the history knows them, the history read from the
// target, the round it gives, and the record of this fill's landings, appended as they land.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fill/FreshHistoryFile.h"
#include "fill/FreshRotation.h"
#include "platform/Types.h"

// Room for the lines one landing of the candidate at Path (its Windows path) may add at most: its
// source line and its copy's line, each path escaped at worst, with the widest numbers, and the copy's
// folder, play number and " (N)".
std::int64_t LandingLinesBound(const std::string& Path);
// The same for the playlist's line, Name its path below the root.
std::int64_t PlaylistLineBound(const std::string& Name);

class TFreshPicks {
public:
  // Directory is the settings' "Directory" value: candidates are named relative to its folders.
  void Begin(const std::string& Directory);
  // Candidate Path (its Windows path), in the order of the candidate list, with what the search found.
  // Only with fresh picks: a history without candidates keeps every source line as it was.
  void Add(const std::string& Path, std::int64_t Size, std::uint64_t LastWriteTime);
  // Reads the history in the folder Root holds, setting a damaged one aside when SetAside.
  void Read(const TTargetRoot& Root, bool SetAside);
  // Finds the round from what was read. Largest is the largest size this fill could land; the
  // candidates LeftOut never do.
  void Start(std::int64_t Largest, const std::vector<int>& LeftOut = {});
  // Both: the history read (a damaged one set aside unless DryRun), then the round.
  void Start(const TTargetRoot& Root, bool DryRun, std::int64_t Largest,
             const std::vector<int>& LeftOut = {});

  const TFreshRotation& Rotation() const { return FRotation; }
  const std::vector<std::int64_t>& Sizes() const { return FSizes; }
  THistoryState HistoryState() const { return FRead.State; }
  // How the history was read, and where a damaged one was (or would be) set aside.
  const THistoryRead& HistoryRead() const { return FRead; }
  // The playlist the history that was read records: its line, or nullptr.
  const THistoryLine* RecordedPlaylist() const;

  // Candidate Index's last write as the search found it, in ns since 1970 (to the second).
  std::int64_t SearchedModifiedNs(int Index) const;

  // Writes the history this fill starts from (the sources' lines of the round, and the files of
  // earlier fills for which Kept is true) whole, and holds it open for this fill's lines. Bytes
  // beyond it are held for the playlist's line, Playlist its path below the root ("" for none).
  TSysError BeginRecord(const TTargetRoot& Held, const std::string& Root, const std::string& Temporary,
                        const std::function<bool(const THistoryLine&)>& Kept, const std::string& Playlist);
  // The history's size as it stands, with the room held for the lines still to come.
  std::int64_t Bytes() const { return FBytes + FPending; }
  // The history's size as BeginRecord left it.
  std::int64_t StartBytes() const { return FStartBytes; }
  // A copy is being made that may add Bound bytes (LandingLinesBound): held until it lands or fails.
  void Picked(std::int64_t Bound) { FPending += Bound; }
  void Dropped(std::int64_t Bound) { FPending -= Bound; }
  // Candidate Index (-1 for none, without fresh picks) landed as the copy Landed (its path below the
  // root, its size and time as read back after its rename); Size and ModifiedNs are what its copy
  // found of the source (ns since 1970). Bound is what Picked held.
  // Recorded is true where Copy's line was kept already (Intended) and still tells the copy.
  void Landed(int Index, std::int64_t Size, std::int64_t ModifiedNs, const THistoryLine& Copy,
              std::int64_t Bound, bool Recorded = false);
  // A copy about to take the name Copy gives, with its size and time: its line is appended and
  // flushed to the medium before the rename, so that no kill leaves the copy there unrecorded. A
  // rename that then fails leaves a line no file matches, which the next fill drops.
  TSysError Intended(const THistoryLine& Copy);
  // Candidate Index was tried and failed for a reason of its own (an unreadable source, a name the
  // target takes in no form): recorded as tried in this round unless it lands in this fill after all.
  void Failed(int Index);
  // The playlist this fill wrote (its path below the root, its size and time as read back).
  void PlaylistWritten(const THistoryLine& Playlist);
  // The lines kept since the last flush.
  int Waiting() const { return FAppender.Waiting(); }
  // Appends the lines kept to the history and flushes them to the medium.
  TSysError FlushRecord();
  // The tried lines, then a last flush; the history is let go.
  TSysError EndRecord();
  bool Recording() const { return FAppender.IsOpen(); }
  // A flush took the history whole again (THistoryAppender::RewritesWhole).
  bool RewritesWhole() const { return FAppender.RewritesWhole(); }
  int LandedCount() const { return FLandedCount; }
  // Writes the history with this fill's landings whole under Temporary, then renames it into place:
  // for a history that could not be begun.
  TSysError Write(const std::string& Root, const std::string& Temporary) const;

private:
  void Keep(const THistoryLine& Line);

  std::vector<std::string> FRoots;
  std::vector<TFreshSource> FSources;
  std::vector<std::int64_t> FSizes;
  THistoryRead FRead;
  TFreshRotation FRotation;
  THistoryAppender FAppender;
  // Every line of this fill, for a whole write; the candidates tried and failed, and those landed.
  std::vector<THistoryLine> FLines;
  std::vector<int> FFailed;
  std::vector<char> FLanded;
  THistory FStart;
  int FLandedCount = 0;
  std::int64_t FStartBytes = 0;
  std::int64_t FBytes = 0;   // the history's text with the lines kept, and the playlist's line held
  std::int64_t FPending = 0; // the room held for the lines of the copies in flight
};

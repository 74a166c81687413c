// The third stage of a fill: pick a candidate, copy it under a temporary name, and once its flush
// has settled give it its landing name; until the budget, 16 misses, a full root or a gone target.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "components/Copyfile.h"
#include "components/FlushBehind.h"
#include "fill/CandidateList.h"
#include "fill/ConvertLanding.h"
#include "fill/FillPlan.h"
#include "fill/FillReport.h"
#include "fill/FreshPicks.h"
#include "fill/LandingLayout.h"
#include "fill/LandingNamer.h"
#include "fill/MusicPicks.h"
#include "fill/PickPool.h"
#include "fill/RewrittenCopy.h"
#include "fill/RoomLedger.h"
#include "fill/TagPass.h"
#include "fill/TargetGone.h"

// What a landing works from and reports into, borrowed for its life from the run that holds it.
struct TLandInputs {
  const TFillPlan& Plan;
  const TCandidateList& Candidates;
  const TStringList& Extensions;
  TcopyFile& Copier;
  const TTargetRoot& Root; // the target's held root
  TFillReport& Report;
};

// What the landing asks of the run that holds it.
struct TLandEvents {
  std::function<bool()> Stopped;
  // Before each copy is tried, with its source's Windows path.
  std::function<void(const std::string& Source)> CopyStarting;
  // After each copy has landed and been counted, with the bytes counted against the budget so far;
  // while copies wait for their names (whole albums, a spaced order), also as each one starts to wait,
  // the waiting ones counted too.
  std::function<void(std::int64_t Counted)> CopyLanded;
};

// One copy whose flush is running: what settling it needs.
struct TInFlightCopy {
  int Index = 0; // the candidate
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0; // the source's last write as the copy found it
  TFileIdentity Source;
  std::string Temporary;
  TFileIdentity TemporaryId;     // from the copy's own handle, so no lookup of its name is needed
  std::int64_t LineBound = 0;    // held for its playlist line until it lands
  std::int64_t HistoryBound = 0; // held for its lines in the history until it lands
  std::int64_t DurationMs = 0;   // its playing time, held against a Duration budget until it lands
  std::int64_t SourceSize = -1;  // the source's, where its bytes were rewritten or converted; -1: Size is
  // A conversion's: the path whose name it lands under (the source's with .mp3), the source's format,
  // the size foreseen and its audio as decoded; empty for a copy as it is.
  std::string NamedAs;
  std::string ConvertedFrom;
  std::int64_t Foreseen = 0;
  std::int64_t AudioMs = 0;
};

// A pick whose conversion runs ahead of the writer: what it holds of the budget and the room until
// its output is written.
struct TWaitingConversion {
  TInFlightCopy Copy; // Size is the forecast
  std::uint64_t Ticket = 0;
};

// The state of a landing from its first pick to its end.
struct TLandState {
  std::mt19937_64 Random;
  std::string RunTag; // names this run's temporary files, so that two runs' never meet
  int Temporaries = 0;
  // The candidates still to pick from, by index.
  TPickPools Pool{0};
  // The sources copied, by identity: a file listed twice is copied once.
  std::unordered_set<TFileIdentity> Copied;
  // The sizes of the copies whose flushes run, held back from the budget until each is settled.
  std::int64_t InFlightBytes = 0;
  // The same for the playing time of a Duration fill.
  std::int64_t InFlightMs = 0;
  // The bytes counted against the budget: the landed copies' and the playlist's.
  std::int64_t Counted = 0;
  int Misses = 0;
  bool OnlyBudgetMisses = true;
  TLandingNamer Namer;
  TNoReplace NoReplace = TNoReplace::Unknown;
  // The target's free space left, counted down in whole clusters as copies are made.
  TRoomLedger Room;
  bool RootFull = false;
  // The smallest copy the medium had no room for: it and every larger candidate leave the pool.
  std::int64_t FullAt = std::numeric_limits<std::int64_t>::max();
  // The history's first write, when it failed; and when its lines were last flushed.
  TSysError HistoryFailure;
  // With Clear=own: the line of the copy being named, recorded before its rename ("" Path for none).
  THistoryLine Intended;
  std::chrono::steady_clock::time_point RecordedAt;
  // The numbered folder and play number of the next copy, and the playlist of those landed.
  TLandingLayout Layout;
  // Where copies wait for their names ("F:\.trovamel-0a1b2c.part\", else the root), once asked;
  // made by this run when it is not the root.
  std::string TemporaryFolder;
  bool TemporaryFolderMade = false;
  // The picks converting, in pick order: each is written before any later pick.
  std::deque<TWaitingConversion> Converting;
};

class TFillLander {
public:
  // Room is the target's free space as the first pick finds it.
  TFillLander(const TLandInputs& Inputs, const TFreeSpace& Room, TLandEvents Events);
  TFillLander(const TFillLander&) = delete;
  TFillLander& operator=(const TFillLander&) = delete;

  // Whole albums, artists in balance, a spaced play order, as Music says. Before SetHistory and SetTags.
  void SetMusic(const TMusicPicks* Music);
  // Fresh picks: draws fresh candidates first, and keeps the history as SetHistory does. Before Run.
  void SetFreshPicks(TFreshPicks* Fresh);
  // The history: written at the start, with the round's lines and the files of earlier fills still
  // there, and appended to as copies land, a group at a time, and with the playlist; its room held
  // from the start. With FreshPicks, the fresh candidates are drawn first. Before Run.
  void SetHistory(TFreshPicks* History, bool FreshPicks);
  // Tags read for the candidates: each copy keeps its own, the picks stay within DurationMs of playing
  // time (0: no such budget), and the candidates LeftOut are never picked. Before Run.
  void SetTags(const TCandidateTags* Tags, std::int64_t DurationMs, const std::vector<int>& LeftOut);
  // The candidates of the formats Convert names land as MP3s, encoded ahead of the writer by
  // Conversion's encoders; a dry run foresees their sizes. Before Run, and before SetHistory, with
  // the tags set, so that fresh picks are drawn by what lands.
  void SetConversion(std::unique_ptr<TConvertLanding> Conversion) { FConvert = std::move(Conversion); }
  // Copies whose bytes the settings rewrite land through Rewrite, sized as they land. Before Run.
  void SetRewrite(TRewrittenCopy* Rewrite) { FRewrite = Rewrite; }
  // A dry run makes the same picks, from the same draws, and foresees the name each copy would land
  // under, but copies, renames and flushes nothing; the room is the plan's.
  void SetForeseeing(bool Value) { FForeseeing = Value; }
  // Told after a warning has gone into the report (the playlist or the history not written).
  void SetOnWarning(std::function<void(const TFillWarning& Warning)> Handler) {
    FOnWarning = std::move(Handler);
  }
  // Picks and lands until the fill ends; the end goes into the report unless the run was stopped.
  void Run();
  // The bytes counted against the budget: the landed copies' and the playlist's.
  std::int64_t Counted() const { return FState.Counted; }
  // The temporary files are named with a tag drawn first from the fill's random numbers.
  static std::string RunTagOf(std::mt19937_64& Random);

private:
  bool GoesOn();
  // One pick, and the copy it leads to.
  void PickOnce();
  // Candidate Index copied under a temporary name and handed to the flusher (or foreseen): true when
  // it was.
  bool PickFile(int Index);
  // The album that Unit stands for, whole: each file copied, and once every one has flushed, named in
  // play order (or kept waiting for the spaced order); where one fails, none of them stays.
  void PickAlbum(int Unit);
  // The album of Members fits what is left of the budget, the playing time and the room, as a whole.
  bool AdmitAlbum(const std::vector<int>& Members);
  // Names a unit that waited (an album, in its order, whole or not at all; or one copy): true when it
  // landed.
  bool NameWaitingUnit(std::vector<TInFlightCopy>& Unit);
  // Every unit still waiting, in the spaced order of their artists.
  void NameAllWaiting();
  // A waiting copy that will not land: its temporary file goes and what it held is freed.
  void Discard(const TInFlightCopy& Copy, bool Dropped = true);
  // What a copy that will not land held: its temporary file (while the name still leads to it, Why
  // being the failure), its room and its playlist line, its identity and (Dropped) its history bound.
  void Release(const TInFlightCopy& Copy, const TSysError& Why, bool Dropped = true);
  // The pools hold one candidate for each unit (a file, or its album's first).
  int UnitOf(int Index) const { return FMusic ? FMusic->UnitOf(Index) : Index; }
  bool UnitFresh(int Unit) const;
  // Tried in its round and failed, for a reason of its own: with albums, every file of the album.
  void FailedInRound(int Index);
  // Named now, or kept for a later naming: with whole albums or a spaced order.
  bool NamesLater() const { return FMusic && (FMusic->Albums() || FMusic->Spacing()); }
  // The bytes the bar shows: those counted, and while names wait those copied and waiting too (a line
  // that takes less than its bound never moves the bar back).
  std::int64_t ShownBytes() {
    return FShown = std::max(FShown, FState.Counted + (NamesLater() ? FState.InFlightBytes : 0));
  }
  // After its flush: the copy named and counted, or on failure gone and its candidate back.
  bool Land(const TInFlightCopy& Copy, const TSysError& Flushed);
  // Ends that a pick meets before any write: true when Index may be copied. Size and Id are the
  // source's as the search found them, or one open; LineBound what its playlist line may take.
  // Landing, when not negative, is the size it lands at in place of its own (a conversion's).
  bool Admit(int Index, const std::string& Path, TFileFacts& Facts, std::int64_t& LineBound,
             std::int64_t Landing = -1);
  // Copies (or, with produced bytes set in the copier, writes) the pick Copy under a temporary name
  // and hands its flush over: true once it is in flight; a failure is counted. A negative ModifiedNs
  // takes the copy's own.
  bool CopyPicked(TInFlightCopy Copy, const std::string& Path);
  // The pick Index at Path as a copy of Size bytes, from the facts Admit found.
  TInFlightCopy PickedCopy(int Index, const std::string& Path, const TFileFacts& Facts, std::int64_t Size,
                           std::int64_t LineBound) const;
  // A pick of a format to convert: foreseen, then admitted at its forecast and queued for the
  // encoders (a dry run counts it foreseen; with whole albums it is written at once). False when it
  // lands as it is after all; Picked says whether it was taken (queued, foreseen, or in flight).
  bool PickToConvert(int Index, const std::string& Path, bool& Picked);
  // The oldest waiting conversion, written once its encoder is done, or dropped: a failure of its
  // source, or a real size that no longer fits, which is a miss. True once it is in flight.
  bool LandOldestConversion();
  // Every waiting conversion, in pick order.
  void LandConversions();
  // A stop, or a target gone: the encoders stop, and what waits is let go, with nothing written.
  void DropConversions();
  // What a waiting conversion holds of the budget, the room and the history, let go.
  void ReleaseWaiting(const TInFlightCopy& Copy);
  // Candidate Index's tags as the copy carries them; none where none were read.
  TTags TagsOf(int Index) const;
  // The sizes fresh picks are drawn by: the sources', or for a conversion what its playing time
  // takes at the bitrate.
  std::vector<std::int64_t> FreshSizes() const;
  void LeavePool(int Index);
  // The largest size that may fit what is left of the budget and the medium now.
  std::int64_t LargestNow() const;
  // Candidate Index's playing time from its tags; 0 where none was read.
  std::int64_t DurationOf(int Index) const;
  // The playlist's line before candidate Index's, from its tags; "" when no tags were read.
  std::string PlaylistInfo(int Index) const;
  // What the history takes on the medium beyond its start once lines of Bound more bytes have landed.
  std::int64_t HistoryRoom(std::int64_t Bound) const;
  std::int64_t HistoryBound(const std::string& Path) const { return FHistory ? LandingLinesBound(Path) : 0; }
  // A temporary name of this run's in Folder (with its final "\\").
  std::string NextTemporary(const std::string& Folder);
  // Where the history's temporary file is written: the root, or in a TargetFolder the folder the
  // copies wait in.
  std::string HistoryTemporaryFolder();
  // Before the copies: the history this fill starts from, written whole and renamed into place.
  void BeginHistory();
  // A copy landed as Landed: its lines kept, and a group flushed to the medium.
  void RecordLanded(const TInFlightCopy& Copy, const std::string& Landed);
  // After the copies and the playlist: the last lines appended; a warning when the history failed.
  void EndHistory();
  // Once its flush is done: a copy counts once its data is on the medium and it has its final name.
  void Settle(const TInFlightCopy& Copy, const TSysError& Flushed);
  void CountLanded(const TInFlightCopy& Copy, const std::string& Source, const std::string& Landed);
  void CountFailure(const TSysError& Reason, const std::string& Source);
  void CountMiss(bool ForBudget);
  // A copy of Size found no room on the medium.
  void MediumFullAt(std::int64_t Size);
  // A dry run's copy: counted as landed under the name it would take, with nothing written.
  void ForeseeCopy(const TInFlightCopy& Copy);
  // The name a dry run's copy of Path would land under, its folder foreseen as made.
  std::string ForeseeName(const std::string& Path);
  // Something the clearing leaves stands at Path (a Windows path on the target).
  bool NameTakenAfterClearing(const std::string& Path);
  // Copies one candidate's data under a temporary name in TemporaryFolder(), its flush left pending
  // in the copier. On failure the partial file is gone and Failure says why.
  bool CopyCandidate(const std::string& Path, TSysError& Failure, std::string& Temporary);
  // The folder copies wait in for their names, with its final "\\": with numbered folders, a folder
  // of this run's made at the first ask, so that no entry of the root is freed while its folders are
  // made; else, or where it cannot be made, the root.
  const std::string& TemporaryFolder();
  // Last, once every copy has settled: this run's folder goes, if it is empty.
  void RemoveTemporaryFolder();
  // One try of one name; on failure the partial file this try made is gone.
  TSysError CopyTo(const std::string& Name);
  // What the copy just made leaves, through the copier or, for rewritten bytes, the rewrite.
  bool Rewriting() const { return FRewrite != nullptr && FRewrite->Held(); }
  bool DestinationCreated() const {
    return Rewriting() ? FRewrite->DestinationCreated() : FIn.Copier.DestinationCreated();
  }
  TPendingFlush TakePendingFlush() {
    return Rewriting() ? FRewrite->TakePendingFlush() : FIn.Copier.TakePendingFlush();
  }
  // The copy of Path takes its final name, in the first form the target takes and at the first free
  // number. Landed is that name (the first one refused, when the target took none); the failure
  // says why none was taken.
  TSysError NameCopy(const std::string& Temporary, const std::string& Path, std::string& Landed);
  // With Clear=own, before the rename of the copy Facts tells (its temporary file's) to Name: false
  // when Name is taken; otherwise its line is in the history, on the medium, as FState.Intended.
  bool RecordBeforeRename(const TFileFacts& Facts, const std::string& Name);
  // Deletes a partial copy that a failed try left (Why is that failure). Where it cannot be deleted
  // and the target is still there, the run ends with the file's name and the reason.
  void RemovePartial(const std::string& Name, const TSysError& Why);
  // After a name was refused or the disk said full, asked while the failed copy's partial file still
  // holds its entries: true when a plain ASCII name of NameLength (at least an 8.3 name, at most what
  // the target takes) cannot be made in the root either while the medium has room (a FAT16 root
  // holds 512 entries, and a long name takes several).
  bool RootFolderFull(std::size_t NameLength = 12);
  // Once gone, the target stays gone for this fill; true once it is (TTargetGone::After).
  bool LatchTargetGone(const TSysError& Result, bool AskNow = false) { return FGone.After(Result, AskNow); }
  bool LatchTargetGone(TOSError TargetResult, bool AskNow = false) {
    return LatchTargetGone(OwnError(TargetResult, TErrorSide::Target), AskNow);
  }
  // The latch for a copy made: asked at once when the copy is off the root's device.
  bool LatchTargetGoneFor(const TInFlightCopy& Copy);
  void SetUpFlusher();
  // The layout of this fill's copies in the root the clearing left, its playlist's first line and
  // its first folder held from the start.
  void StartLayout();
  // Once every copy has settled: the playlist of those that landed, written last.
  void WritePlaylist();
  // The playlist written at Landed, into the history.
  void RecordPlaylist(const std::string& Landed);
  // The landed copies' folder entries to the medium, once the loop is done.
  void FlushTarget();
  TFillEnd EndOfLoop() const;
  // Keeps Warning in the report and tells it.
  void Warn(TFillWarning Warning);

  const TLandInputs FIn;
  TLandEvents FEvents;
  TLandState FState;
  TTargetGone FGone;
  TFreshPicks* FFresh = nullptr;         // not owned; none without fresh picks
  TFreshPicks* FHistory = nullptr;       // not owned; none when no history is kept
  const TCandidateTags* FTags = nullptr; // not owned; none when no tags were read
  const TMusicPicks* FMusic = nullptr;   // not owned; none: each file its own pick, in pick order
  // The copies that flushed and wait for their names, a unit (a file, or an album) each.
  std::vector<std::vector<TInFlightCopy>> FWaiting;
  // While an album is named: its copies' history lines, kept until the whole album has landed.
  bool FHoldingRecords = false;
  std::int64_t FShown = 0; // the most bytes the bar was given
  std::vector<std::pair<TInFlightCopy, std::string>> FHeldRecords;
  TRewrittenCopy* FRewrite = nullptr; // not owned; none when no copy's bytes are rewritten
  std::int64_t FDurationMs = 0;
  bool FForeseeing = false;
  std::function<void(const TFillWarning&)> FOnWarning;
  std::unique_ptr<TConvertLanding> FConvert; // none when nothing converts
  // Each copy's flush runs while the next ones copy.
  TFlushBehind FFlusher;
};

// The landing of whole albums and of a spaced play order: copies that flushed wait for their names,
// and are named in play order, an album whole or not at all.
#include "fill/FillLand.h"

#include "fill/SpacedOrder.h"

void TFillLander::SetMusic(const TMusicPicks* Music) {
  FMusic = Music;
  // One candidate stands for each album in the pools: its first in play order.
  if (Music->Albums())
    for (int I = 0; I < FIn.Candidates.Count(); ++I)
      if (Music->UnitOf(I) != I) FState.Pool.Leave(I);
  if (Music->Balance()) FState.Pool.SetGroups(Music->Artists());
}

bool TFillLander::UnitFresh(int Unit) const {
  if (!FFresh) return false;
  if (!FMusic || !FMusic->Albums()) return FFresh->Rotation().Fresh(Unit);
  // An album is fresh while none of its files has landed in this round.
  for (const int I : FMusic->Members(Unit))
    if (!FFresh->Rotation().Fresh(I)) return false;
  return true;
}

void TFillLander::FailedInRound(int Index) {
  if (!FHistory) return;
  if (!FMusic || !FMusic->Albums()) return FHistory->Failed(Index);
  // An album that cannot land whole holds its round open with none of its files.
  for (const int I : FMusic->Members(Index))
    FHistory->Failed(I);
}

bool TFillLander::AdmitAlbum(const std::vector<int>& Members) {
  // Asked of the album as a whole before any of it is written: no copy is made that cannot stay.
  std::int64_t Bytes = 0, Lines = 0, Ms = 0, Clusters = 0, History = 0;
  for (const int I : Members) {
    const std::string Path = FIn.Candidates.Strings(I);
    // A conversion's by what its MP3 is foreseen to take.
    const std::int64_t Own = FIn.Candidates.Size(I);
    const std::int64_t Size =
        std::max<std::int64_t>(FConvert ? FConvert->Estimate(Path, Own, DurationOf(I)) : Own, 0);
    Bytes += Size;
    Lines += FState.Layout.LineBound(Path.substr(Path.rfind('\\') + 1), PlaylistInfo(I));
    Ms += DurationOf(I);
    Clusters += FState.Room.Growth(0, Size);
    History += HistoryBound(Path);
  }
  if (Bytes + Lines >= FIn.Plan.Budget - FState.Counted - FState.InFlightBytes ||
      (FDurationMs > 0 && Ms > FDurationMs - FIn.Report.LandedDurationMs - FState.InFlightMs)) {
    CountMiss(true);
    return false;
  }
  if (!FState.Room.Fits(0, Lines, Clusters + HistoryRoom(History))) {
    CountMiss(false);
    return false;
  }
  return true;
}

void TFillLander::PickAlbum(int Unit) {
  const std::vector<int>& Members = FMusic->Members(Unit);
  if (!AdmitAlbum(Members)) return;
  // Each file goes under a temporary name; their flushes settle into this album's place.
  FWaiting.emplace_back();
  bool Copied = true;
  for (const int Member : Members)
    if (!(Copied = PickFile(Member))) break;
  FFlusher.Settle();
  std::vector<TInFlightCopy> Album = std::move(FWaiting.back());
  FWaiting.pop_back();
  if (!Copied || Album.size() != Members.size()) {
    // One failed (counted as its failure, and the album back in the pool or out of it as that
    // failure says): the others' temporary files go.
    for (const TInFlightCopy& Copy : Album)
      Discard(Copy);
    return;
  }
  LeavePool(Unit);
  if (FMusic->Spacing()) {
    FWaiting.push_back(std::move(Album));
    return;
  }
  NameWaitingUnit(Album);
}

void TFillLander::Discard(const TInFlightCopy& Copy, bool Dropped) {
  FState.InFlightBytes -= Copy.Size + Copy.LineBound;
  FState.InFlightMs -= Copy.DurationMs;
  Release(Copy, OwnError(WinError::Cancelled, TErrorSide::Target), Dropped);
}

bool TFillLander::NameWaitingUnit(std::vector<TInFlightCopy>& Copies) {
  if (!FMusic->Albums()) return Land(Copies.front(), OwnError(WinError::Success));
  // What naming the album changes, kept so that an album cut short leaves no trace of itself.
  const TLayoutMark Layout = FState.Layout.Mark();
  const TLandingNamer Namer = FState.Namer;
  const TRoomLedger Room = FState.Room;
  const std::int64_t CopiedBytes = FState.Counted, InFlightBytes = FState.InFlightBytes,
                     InFlightMs = FState.InFlightMs, LandedBytes = FIn.Report.LandedBytes,
                     LandedMs = FIn.Report.LandedDurationMs;
  const std::size_t Before = FIn.Report.Copies.size();
  const int Folders = FIn.Report.FoldersUsed;
  FState.Layout.KeepTogether(static_cast<int>(Copies.size()));
  FHoldingRecords = true;
  std::size_t Named = 0;
  while (Named < Copies.size() && Land(Copies[Named], OwnError(WinError::Success)))
    ++Named;
  FHoldingRecords = false;
  std::vector<std::pair<TInFlightCopy, std::string>> Records = std::move(FHeldRecords);
  FHeldRecords.clear();
  if (Named == Copies.size()) {
    // Whole: its history lines go in now.
    for (const auto& [Copy, Landed] : Records)
      RecordLanded(Copy, Landed);
    return true;
  }
  // A file that found no name (counted as its failure) takes the album's named files back off the
  // target: the album lands whole or not at all.
  std::vector<std::string> Landed;
  for (std::size_t I = Before; I < FIn.Report.Copies.size(); ++I)
    Landed.push_back(FIn.Report.Copies[I].Landed);
  FState.Layout.Restore(Layout);
  FState.Namer = Namer;
  FState.Room = Room;
  FState.Counted = CopiedBytes;
  FState.InFlightBytes = InFlightBytes;
  FState.InFlightMs = InFlightMs;
  FIn.Report.LandedBytes = LandedBytes;
  FIn.Report.LandedDurationMs = LandedMs;
  FIn.Report.Copies.resize(Before);
  FIn.Report.FoldersUsed = Folders;
  for (const std::string& Name : Landed)
    RemovePartial(Name, OwnError(WinError::Cancelled, TErrorSide::Target));
  // The failed file freed its history bound already.
  for (std::size_t I = 0; I < Copies.size(); ++I)
    Discard(Copies[I], I != Named);
  return false;
}

void TFillLander::NameAllWaiting() {
  if (FWaiting.empty()) return;
  std::vector<std::vector<TInFlightCopy>> Waiting = std::move(FWaiting);
  FWaiting.clear();
  // Each album, or copy, is named in turn in the spaced order of their artists.
  std::vector<int> Artists;
  Artists.reserve(Waiting.size());
  for (const std::vector<TInFlightCopy>& Unit : Waiting)
    Artists.push_back(FMusic->ArtistOf(Unit.front().Index));
  for (const int I : SpacedOrder(Artists)) {
    std::vector<TInFlightCopy>& Unit = Waiting[static_cast<std::size_t>(I)];
    if (FState.RootFull || FGone.Latched()) {
      for (const TInFlightCopy& Copy : Unit)
        Discard(Copy);
      continue;
    }
    NameWaitingUnit(Unit);
  }
}

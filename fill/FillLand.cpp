// The landing: the pick loop, the copy under a temporary name, its settle, its name and rename.
#include "fill/FillLand.h"

#include <algorithm>
#include <chrono>

#include "fill/PathBelowRoot.h"
#include "fill/TemporaryFolder.h"

namespace {

const int MissLimit = 16;
// The history's lines are flushed to the medium a group of copies at a time, or once this long has
// passed since the last flush.
constexpr int kRecordGroup = 64;
constexpr std::chrono::seconds kRecordEvery{2};
// How long a fill whose calls all succeed goes without asking whether its target went away: the
// root's own check costs two calls of the target's driver, on a FUSE stick two round trips to its
// daemon.
constexpr std::chrono::milliseconds TargetCheckEvery{100};

} // namespace

TFillLander::TFillLander(const TLandInputs& Inputs, const TFreeSpace& Room, TLandEvents Events)
    : FIn(Inputs), FEvents(std::move(Events)), FGone(Inputs.Root, TargetCheckEvery) {
  FState.Random.seed(Inputs.Plan.Seed);
  FState.RunTag = RunTagOf(FState.Random);
  FState.Pool = TPickPools(Inputs.Candidates.Count());
  FState.Namer = TLandingNamer(Inputs.Plan.Rules, Inputs.Extensions);
  FState.Room = TRoomLedger(Room, Inputs.Plan.Reserve);
}

void TFillLander::SetFreshPicks(TFreshPicks* Fresh) {
  SetHistory(Fresh, true);
}

void TFillLander::SetHistory(TFreshPicks* History, bool FreshPicks) {
  FHistory = History;
  FFresh = FreshPicks ? History : nullptr;
  if (!FFresh) return;
  // With whole albums a pick is fresh, and weighs, as its album.
  std::vector<std::int64_t> Sizes = FreshSizes();
  if (FMusic && FMusic->Albums())
    for (std::size_t I = 0; I < Sizes.size(); ++I)
      Sizes[I] = FMusic->UnitBytes(static_cast<int>(I));
  FState.Pool.SetFresh(Sizes, [this](int I) { return UnitFresh(I); });
}

void TFillLander::SetTags(const TCandidateTags* Tags, std::int64_t DurationMs,
                          const std::vector<int>& LeftOut) {
  FTags = Tags;
  FDurationMs = DurationMs;
  for (const int Index : LeftOut)
    LeavePool(Index);
}

std::string TFillLander::RunTagOf(std::mt19937_64& Random) {
  return Format("%06llx", static_cast<unsigned long long>(Random() & 0xFFFFFF));
}

void TFillLander::SetUpFlusher() {
  if (FIn.Plan.GroupedFlushes) {
    FFlusher.SetGrouped(true);
    // Groups of up to 128 small copies: each flush of the file system between creations makes ext4
    // scan past the inodes the clearing freed again, so fewer, larger groups cost less (measured in
    // bench/README.md). Large copies take longer than a group's gathering, so their groups stay small
    // whatever this is.
    FFlusher.SetMaxInFlight(256);
  }
  // The flusher's thread also starts each copy's write-back, so this thread only copies.
  FIn.Copier.SetWriteBackStarter(&FFlusher);
}

void TFillLander::StartLayout() {
  const TLayoutSettings& Settings = FIn.Plan.Layout;
  // A dry run lays its copies out in the root as its clearing would leave it.
  std::vector<TRootEntry> Entries;
  if (Settings.FilesPerFolder > 0)
    Entries = FForeseeing ? RootAfterClearing(FIn.Plan) : ListRootEntries(FIn.Plan.Root);
  FState.Layout = TLandingLayout(Settings, FIn.Plan.Root, Entries, FIn.Plan.PlayNumberWidth,
                                 FIn.Plan.FolderNumberWidth, PlaylistSeparator(FIn.Plan.FileSystemType));
  const std::int64_t Header = FState.Layout.HeaderBytes();
  FState.Room.HoldPlaylist(Header);
  // The first numbered folder's cluster, and that of the folder the copies wait in.
  if (Settings.FilesPerFolder > 0)
    FState.Room.HoldFolders(2);
  else if (!FIn.Plan.Folder.empty())
    FState.Room.HoldFolders(1);
  // The playlist's bytes count against the budget as the copies' do.
  FState.Counted += Header;
}

void TFillLander::WritePlaylist() {
  if (!FState.Layout.WritesPlaylist() || FIn.Report.Copies.empty() || LatchTargetGone(WinError::Success))
    return;
  std::string Landed;
  const TSysError Error = FState.Layout.WritePlaylist(FState.RunTag, Landed);
  if (!Error.Failed()) {
    FIn.Report.Playlist = Landed;
    RecordPlaylist(Landed);
    return;
  }
  if (!LatchTargetGone(Error))
    Warn({TWarningKind::PlaylistNotWritten, Landed, Error, "",
          Format("The playlist %s could not be written: %s", ToHostPath(Landed).c_str(),
                 SysErrorMessage(Error.Number).c_str())});
}

void TFillLander::Warn(TFillWarning Warning) {
  FIn.Report.Warnings.push_back(std::move(Warning));
  if (FOnWarning) FOnWarning(FIn.Report.Warnings.back());
}

void TFillLander::RecordPlaylist(const std::string& Landed) {
  // Recorded, the next fill clears it whatever its settings then say, while it is as written here.
  TFileFacts Facts;
  if (!FHistory || GetEntryFacts(Landed, Facts) != WinError::Success) return;
  THistoryLine Line;
  Line.Kind = THistoryKind::Playlist;
  Line.Path = PathBelowRoot(FIn.Plan.Root, Landed);
  Line.Size = Facts.Size;
  Line.Modified = Facts.ModifiedNs / 1000000000;
  FHistory->PlaylistWritten(Line);
}

void TFillLander::Run() {
  SetUpFlusher();
  // A folder of the fill's own gains its entries only by renames into it, in the order they land:
  // the folder the copies wait in comes first, before the history.
  if (!FIn.Plan.Folder.empty() && !FForeseeing) TemporaryFolder();
  if (FHistory && !FForeseeing) BeginHistory();
  StartLayout();
  // On every way out (a stop, an exception) the copies in flight are still settled: a flush cannot be
  // cut short, and a failed one must not leave its file behind. The copier lets go of the flusher.
  struct TSettleOnExit {
    TFillLander& Lander;
    ~TSettleOnExit() {
      Lander.FIn.Copier.SetWriteBackStarter(nullptr);
      try {
        Lander.FFlusher.Settle();
        Lander.RemoveTemporaryFolder();
      } catch (...) {
      }
    }
  } SettleOnExit{*this};

  while (GoesOn()) {
    // A target that has gone takes no further pick: its empty mount folder is another disk.
    if (LatchTargetGone(WinError::Success)) break;
    if (FState.Pool.Empty()) {
      // Only the copies in flight are left: a failed one goes back into the pool.
      LandConversions();
      FFlusher.Settle();
      continue;
    }
    PickOnce();
  }
  // What waits for the writer was admitted while it fitted: it lands, unless the fill cannot go on.
  if (FEvents.Stopped() || FGone.Latched() || FState.RootFull)
    DropConversions();
  else
    LandConversions();
  FFlusher.Settle();
  // A stopped fill names what had flushed too.
  NameAllWaiting();
  RemoveTemporaryFolder();
  FIn.Report.Misses = FState.Misses;
  // A stopped fill keeps what it landed in the history too.
  if (!FForeseeing) {
    // After every copy it names, and before the flush of the root that holds it; a stopped fill lists
    // the copies that had landed too. The history's last lines then name the playlist.
    WritePlaylist();
    if (FHistory) EndHistory();
    FlushTarget();
  }
  if (FEvents.Stopped()) return;
  FIn.Report.End = EndOfLoop();
}

bool TFillLander::GoesOn() {
  return FState.Misses < MissLimit &&
         (!FState.Pool.Empty() || FFlusher.InFlight() || !FState.Converting.empty()) && !FEvents.Stopped() &&
         !FState.RootFull && !FGone.Latched();
}

TFillEnd TFillLander::EndOfLoop() const {
  if (FGone.Latched()) return TFillEnd::TargetGone;
  if (FState.RootFull) return TFillEnd::RootFull;
  if (FState.Misses < MissLimit) return TFillEnd::AllPicked;
  return FState.OnlyBudgetMisses ? TFillEnd::BudgetReached : TFillEnd::MissLimit;
}

void TFillLander::FlushTarget() {
  if (FGone.Latched()) return;
  // Best effort: each copy's own flush already put its data and its name on the medium.
  (void)FlushFolder(FIn.Plan.Root);
  // A FUSE driver's flush reaches its daemon, not always its disk; only a sync of everything does.
  if (FIn.Plan.FileSystemType.rfind("fuse", 0) == 0) FlushAllFileSystems();
}

void TFillLander::LeavePool(int Index) {
  FState.Pool.Leave(UnitOf(Index));
}

std::int64_t TFillLander::LargestNow() const {
  return FState.Room.Largest(FIn.Plan.Budget - FState.Counted - FState.InFlightBytes - 1);
}

std::int64_t TFillLander::DurationOf(int Index) const {
  if (!FTags || !FTags->Known(Index)) return 0;
  return FTags->Tags(Index).DurationMs.value_or(0);
}

std::string TFillLander::PlaylistInfo(int Index) const {
  if (!FTags || !FState.Layout.WritesPlaylist() || !FTags->Known(Index)) return "";
  const TTagView Tags = FTags->Tags(Index);
  return ExtInfLine(Tags.DurationMs.value_or(-1), std::string(Tags.Artist.value_or("")),
                    std::string(Tags.Title.value_or("")));
}

std::int64_t TFillLander::HistoryRoom(std::int64_t Bound) const {
  // What it grows by beyond what it took when it began: that was on the medium when the room was read.
  if (!FHistory) return 0;
  const std::int64_t Last = FHistory->Bytes() + Bound;
  const std::int64_t Growth = FState.Room.Growth(FHistory->StartBytes(), Last);
  // A group the target will not append takes the history whole again, the new one beside the old
  // until its rename: foreseen where a short history is never extended, learned once an append fails.
  const bool Whole = FHistory->RewritesWhole() ||
                     (!FIn.Plan.Rules.ExtendsShortFiles && FHistory->StartBytes() < FState.Room.Cluster());
  return Whole ? Growth + FState.Room.Growth(0, Last) : Growth;
}

std::string TFillLander::NextTemporary(const std::string& Folder) {
  return Folder + TemporaryName(FState.RunTag, std::to_string(++FState.Temporaries));
}

void TFillLander::BeginHistory() {
  if (LatchTargetGone(WinError::Success)) return;
  // The files of earlier fills stay in the record while they are still there, as recorded: the
  // clearing took the others.
  std::unordered_set<std::string> Deleted;
  for (const TPlannedDeletion& D : FIn.Plan.Deletions)
    Deleted.insert(D.File.Path);
  const auto Kept = [&](const THistoryLine& Line) {
    if (Deleted.count(Line.Path) != 0) return false;
    TFileFacts Facts;
    return GetEntryFacts(WindowsPathBelowRoot(FIn.Plan.Root, Line.Path), Facts) == WinError::Success &&
           SameAsRecorded(Line, Facts.Size, Facts.ModifiedNs, IsFatFamily(FIn.Plan.FileSystemType));
  };
  FState.HistoryFailure = FHistory->BeginRecord(
      FIn.Root, FIn.Plan.Root, NextTemporary(HistoryTemporaryFolder()), Kept, FIn.Plan.Layout.Playlist);
  // The room was read before the history was written: read again, with the history as it now stands.
  if (!FState.HistoryFailure.Failed()) FState.Room.ReadAgain(FIn.Plan.Root);
  FState.RecordedAt = std::chrono::steady_clock::now();
}

void TFillLander::RecordLanded(const TInFlightCopy& Copy, const std::string& Landed) {
  THistoryLine Line;
  Line.Kind = THistoryKind::Copy;
  Line.Path = PathBelowRoot(FIn.Plan.Root, Landed);
  // As the target gives it back after the rename: what a later fill finds if nothing touched it.
  TFileFacts Facts;
  if (!FForeseeing && GetEntryFacts(Landed, Facts) == WinError::Success) {
    Line.Size = Facts.Size;
    Line.Modified = Facts.ModifiedNs / 1000000000;
  } else {
    Line.Size = Copy.Size;
    Line.Modified = Copy.ModifiedNs / 1000000000;
  }
  // Recorded before its rename, and still as recorded: no second line.
  const THistoryLine& Intended = FState.Intended;
  const bool Recorded =
      !FForeseeing && !Intended.Path.empty() && Intended.Path == Line.Path &&
      SameAsRecorded(Intended, Line.Size, Line.Modified * 1000000000, IsFatFamily(FIn.Plan.FileSystemType));
  FState.Intended = THistoryLine();
  // The source as found: a rewritten copy's size is not its source's.
  FHistory->Landed(Copy.Index, Copy.SourceSize >= 0 ? Copy.SourceSize : Copy.Size, Copy.ModifiedNs, Line,
                   Copy.HistoryBound, Recorded);
  if (FForeseeing) return;
  // Flushed a group at a time: a flush per copy would cost a FUSE stick a round trip to its disk for
  // each file; a group, or a while, bounds what a kill can leave unrecorded.
  const auto Now = std::chrono::steady_clock::now();
  if (FHistory->Waiting() >= kRecordGroup || Now - FState.RecordedAt >= kRecordEvery) {
    // A failure stays with the record, and its end tells it.
    (void)FHistory->FlushRecord();
    FState.RecordedAt = Now;
  }
}

void TFillLander::EndHistory() {
  // A target gone leaves its mount folder on the disk beneath: nothing is written there.
  if (LatchTargetGone(WinError::Success)) return;
  TSysError Error = FState.HistoryFailure;
  if (!Error.Failed()) {
    Error = FHistory->EndRecord();
  } else if (!LatchTargetGone(Error)) {
    // Its start was refused (a medium full before the clearing freed it): once more, whole. The
    // record it ends was never open, and gives that refusal again.
    (void)FHistory->EndRecord();
    Error = FHistory->Write(FIn.Plan.Root, NextTemporary(HistoryTemporaryFolder()));
  }
  if (!Error.Failed() || LatchTargetGone(Error)) return;
  std::string Reason = SysErrorMessage(Error.Number);
  if (!Reason.empty() && Reason.back() != '.') Reason += '.';
  Warn({TWarningKind::HistoryNotWritten, FIn.Plan.Root + kHistoryName, Error, "",
        Format(
            "The history on %s could not be written: %s The next fill may not know all that this one wrote.",
            FIn.Plan.Root.substr(0, 2).c_str(), Reason.c_str())});
}

void TFillLander::CountMiss(bool ForBudget) {
  ++FState.Misses;
  if (!ForBudget) FState.OnlyBudgetMisses = false;
}

void TFillLander::CountFailure(const TSysError& Reason, const std::string& Source) {
  CountMiss(false);
  ++FIn.Report.FailedCopies;
  FIn.Report.LastFailure = Reason.Number;
  auto& Reasons = FIn.Report.Failures;
  auto At = std::lower_bound(Reasons.begin(), Reasons.end(), Reason.Number,
                             [](const TFailureReason& R, TOSError E) { return R.Error < E; });
  if (At == Reasons.end() || At->Error != Reason.Number)
    At = Reasons.insert(At, TFailureReason{Reason.Number, 0, Source, Reason});
  ++At->Count;
}

bool TFillLander::Admit(int Index, const std::string& Path, TFileFacts& Facts, std::int64_t& LineBound,
                        std::int64_t Landing) {
  // The search's record answers size and identity, and the copier checks at its open that the size
  // still holds; the write time a fresh pick keeps is the one the copy found. Only a candidate added
  // without a record is opened here (and closed again) for its facts.
  TSysError Unreadable;
  if (FRewrite) FRewrite->Forget();
  if (FIn.Candidates.Size(Index) >= 0) {
    Facts.Size = FIn.Candidates.Size(Index);
    Facts.Identity = FIn.Candidates.Identity(Index);
    // What a dry run foresees in the history, as the search found it.
    if (FFresh) Facts.ModifiedNs = FFresh->SearchedModifiedNs(Index);
  } else {
    TFile::OpenRead(Path, Unreadable, Facts); // closed again at once
  }
  // Rewritten as it lands, a copy counts the bytes that land; its source read, and told unreadable, here.
  // A conversion is sized by its MP3 (Landing), and its bytes are made by its encoder, not rewritten.
  if (FRewrite && Landing < 0 && !Unreadable.Failed() && FState.Copied.count(Facts.Identity) == 0)
    Unreadable = FRewrite->Prepare(Path, Facts);
  const std::int64_t Size = Landing >= 0 ? Landing : Facts.Size;
  const TFileIdentity& Id = Facts.Identity;
  if (Unreadable.Failed()) {
    // A source gone or locked since the search: a failed copy, and one not tried again.
    LeavePool(Index);
    FailedInRound(Index);
    CountFailure(Unreadable, Path);
    return false;
  }
  if (FState.Copied.count(Id) != 0 || Size >= FState.FullAt) {
    // The same file listed twice, copied already; or one the full medium has no room for: no miss.
    LeavePool(Index);
    return false;
  }
  // Its playlist line counts against the budget and the room too.
  LineBound = FState.Layout.LineBound(Path.substr(Path.rfind('\\') + 1), PlaylistInfo(Index));
  if (Size + LineBound >= FIn.Plan.Budget - FState.Counted - FState.InFlightBytes) {
    CountMiss(true);
    return false;
  }
  if (FDurationMs > 0 && DurationOf(Index) > FDurationMs - FIn.Report.LandedDurationMs - FState.InFlightMs) {
    CountMiss(true);
    return false;
  }
  // Told before any byte is written: a file the target's format cannot hold never will.
  if (FIn.Plan.Rules.MaxFileSize >= 0 && Size > FIn.Plan.Rules.MaxFileSize) {
    LeavePool(Index);
    CountFailure(OwnError(WinError::FileTooLarge, TErrorSide::Target), Path);
    return false;
  }
  // No partial file written and deleted again on a flash medium: a pick that cannot fit is a miss.
  if (!FState.Room.Fits(Size, LineBound, HistoryRoom(HistoryBound(Path)))) {
    CountMiss(false);
    return false;
  }
  return true;
}

void TFillLander::PickOnce() {
  // With fresh picks, among those new to the round while one of them may fit what is left.
  const int Index = FState.Pool.DrawFrom(LargestNow()).Draw(FState.Random);
  if (FMusic && FMusic->Albums()) return PickAlbum(Index);
  PickFile(Index);
}

bool TFillLander::PickFile(int Index) {
  const std::string Path = FIn.Candidates.Strings(Index);
  // A conversion lands in pick order too: the ones picked before are written first.
  if (FConvert) {
    bool Picked = false;
    if (FConvert->OfFormatToConvert(Path) && PickToConvert(Index, Path, Picked)) return Picked;
    LandConversions();
  }
  TFileFacts Facts;
  std::int64_t LineBound = 0;
  if (!Admit(Index, Path, Facts, LineBound)) return false;
  TInFlightCopy Copy = PickedCopy(Index, Path, Facts, Facts.Size, LineBound);
  Copy.SourceSize = Rewriting() ? FRewrite->SourceFacts().Size : -1;
  if (FForeseeing) {
    ForeseeCopy(Copy);
    return true;
  }
  // The write time a fresh pick keeps is the one the copy finds.
  Copy.ModifiedNs = -1;
  return CopyPicked(std::move(Copy), Path);
}

TInFlightCopy TFillLander::PickedCopy(int Index, const std::string& Path, const TFileFacts& Facts,
                                      std::int64_t Size, std::int64_t LineBound) const {
  TInFlightCopy Copy;
  Copy.Index = Index;
  Copy.Size = Size;
  Copy.ModifiedNs = Facts.ModifiedNs;
  Copy.Source = Facts.Identity;
  Copy.LineBound = LineBound;
  Copy.HistoryBound = HistoryBound(Path);
  Copy.DurationMs = DurationOf(Index);
  return Copy;
}

bool TFillLander::CopyPicked(TInFlightCopy Copy, const std::string& Path) {
  const int Index = Copy.Index;
  const std::int64_t Size = Copy.Size;
  const TFileIdentity Id = Copy.Source;
  const std::int64_t LineBound = Copy.LineBound;
  if (FEvents.CopyStarting) FEvents.CopyStarting(Path);

  TSysError Failure;
  FIn.Copier.SetExpectedSize(Size);
  if (CopyCandidate(Path, Failure, Copy.Temporary)) {
    TPendingFlush Pending = TakePendingFlush();
    if (Copy.ModifiedNs < 0)
      Copy.ModifiedNs = (Rewriting() ? FRewrite->SourceFacts() : FIn.Copier.SourceFacts()).ModifiedNs;
    if (FRewrite) FRewrite->Forget();
    // None found matches no file later: the partial file is then left for the next clearing.
    (void)Pending.Identity(Copy.TemporaryId);
    // A copy made off the root's device went by its path to another disk: asked at once.
    LatchTargetGoneFor(Copy);
    FState.Copied.insert(Id);
    // An album leaves the pool once all of it has flushed.
    if (!FMusic || !FMusic->Albums()) LeavePool(Index);
    if (FHistory) FHistory->Picked(Copy.HistoryBound);
    FState.Room.HoldCopy(Size, LineBound);
    const std::int64_t DurationMs = Copy.DurationMs;
    // The copies already flushed are settled first, then this one's size is held back while it
    // flushes.
    FFlusher.HandOver(std::move(Pending),
                      [this, Copy = std::move(Copy)](const TSysError& Result) { Settle(Copy, Result); });
    FState.InFlightBytes += Size + LineBound;
    FState.InFlightMs += DurationMs;
    return true;
  }
  FFlusher.Settle();
  if (FState.RootFull || LatchTargetGone(Failure)) return false;
  const TOSError Reason = Failure.Number;
  if (Reason == WinError::Cancelled && FEvents.Stopped()) return false;
  const bool FromSource = Failure.Side == TErrorSide::Source;
  if (!FromSource && Reason == WinError::DiskFull) MediumFullAt(Size);
  // A source that failed is not tried again; neither is a name, a size or a room that will never
  // suit this target.
  if (FromSource || Reason == WinError::NameRefused || Reason == WinError::FileTooLarge ||
      Reason == WinError::DiskFull)
    LeavePool(Index);
  // Tried in its round for a reason of its own, it no longer holds the round open.
  if (FromSource || Reason == WinError::NameRefused || Reason == WinError::FileTooLarge) FailedInRound(Index);
  CountFailure(Failure, Path);
  return false;
}

void TFillLander::MediumFullAt(std::int64_t Size) {
  FState.FullAt = std::min(FState.FullAt, Size);
  FIn.Report.MediumFull = true;
}

void TFillLander::Settle(const TInFlightCopy& Copy, const TSysError& Flushed) {
  if (Flushed.Failed() || !NamesLater()) {
    Land(Copy, Flushed);
    return;
  }
  // Named later, in play order: once its album is whole, or once the spaced order is known.
  if (!FMusic->Albums() || FWaiting.empty()) FWaiting.emplace_back();
  FWaiting.back().push_back(Copy);
  // The bar moves on while nothing has its name yet.
  if (FEvents.CopyLanded) FEvents.CopyLanded(ShownBytes());
}

bool TFillLander::Land(const TInFlightCopy& Copy, const TSysError& Flushed) {
  TSysError Cause = Flushed;
  FState.InFlightBytes -= Copy.Size + Copy.LineBound;
  FState.InFlightMs -= Copy.DurationMs;
  const std::string Source = FIn.Candidates.Strings(Copy.Index);
  // A conversion lands under its source's name with .mp3.
  const std::string& NamedAs = Copy.NamedAs.empty() ? Source : Copy.NamedAs;
  if (FForeseeing) {
    CountLanded(Copy, Source, ForeseeName(NamedAs));
    return true;
  }
  std::string Landed;
  // A target gone since the copy leaves its mount folder on the disk beneath, where a later copy's
  // temporary file could be renamed into place: such a copy is off the root's device, and that is
  // asked before every rename.
  if (!Cause.Failed())
    Cause = LatchTargetGoneFor(Copy) ? OwnError(WinError::NotReady, TErrorSide::Target)
                                     : NameCopy(Copy.Temporary, NamedAs, Landed);
  const TOSError Result = Cause.Number;
  if (Result == WinError::Success) {
    CountLanded(Copy, Source, Landed);
    return true;
  }
  // A root full of entries is told while this copy's partial file still takes its own: deleted
  // first, it would make room for the probe, and the root would never read as full.
  // Landed holds the refused name, root and all: the probe tries a name as long as its own part.
  if ((Result == WinError::NameRefused || Result == WinError::DiskFull) && !LatchTargetGone(Result) &&
      RootFolderFull(Result == WinError::NameRefused ? Landed.size() - FIn.Plan.Root.size() : 12))
    FState.RootFull = true;
  // Its data never reached the medium, or it found no name: the file goes (while the name still
  // leads to it) and the candidate may be picked again, unless no form of its name will do.
  Release(Copy, OwnError(Result, TErrorSide::Target));
  if (LatchTargetGone(Result)) return false;
  if (Result == WinError::DiskFull && !FState.RootFull)
    MediumFullAt(Copy.Size);
  else if (Result != WinError::NameRefused && Result != WinError::DiskFull)
    FState.Pool.Return(UnitOf(Copy.Index), FFresh != nullptr && UnitFresh(UnitOf(Copy.Index)));
  if (Result == WinError::NameRefused && !FState.RootFull) FailedInRound(Copy.Index);
  CountFailure(Cause, Source);
  return false;
}

void TFillLander::Release(const TInFlightCopy& Copy, const TSysError& Why, bool Dropped) {
  TFileIdentity Now;
  if (!FForeseeing && GetFileIdentity(Copy.Temporary, Now) == WinError::Success && Now == Copy.TemporaryId)
    RemovePartial(Copy.Temporary, Why);
  FState.Room.FreeCopy(Copy.Size, Copy.LineBound);
  FState.Copied.erase(Copy.Source);
  if (FHistory && Dropped) FHistory->Dropped(Copy.HistoryBound);
}

void TFillLander::CountLanded(const TInFlightCopy& Copy, const std::string& Source,
                              const std::string& Landed) {
  TLandingLayout& Layout = FState.Layout;
  // Its playlist line, held at its bound until now, takes what it takes.
  const std::int64_t Line = Layout.Landed(Landed.substr(Landed.rfind('\\') + 1), PlaylistInfo(Copy.Index));
  FState.Room.LineLanded(Copy.LineBound, Line);
  FState.Counted += Copy.Size + Line;
  FIn.Report.LandedBytes += Copy.Size;
  FIn.Report.Copies.push_back({Source, Landed, Copy.Size, Layout.LastFolder(), Layout.LastNumber()});
  FIn.Report.Copies.back().ConvertedFrom = Copy.ConvertedFrom;
  FIn.Report.Copies.back().ForeseenBytes = Copy.Foreseen;
  FIn.Report.ConvertedAudioMs += Copy.AudioMs;
  if (FTags) {
    TLandedCopy& Kept = FIn.Report.Copies.back();
    const TTagView Tags = FTags->Tags(Copy.Index);
    const auto Text = [](const std::optional<std::string_view>& Tag) {
      return Tag ? std::optional<std::string>(*Tag) : std::nullopt;
    };
    Kept.Artist = Text(Tags.Artist);
    Kept.Album = Text(Tags.Album);
    Kept.Title = Text(Tags.Title);
    Kept.DurationMs = Tags.DurationMs;
    FIn.Report.LandedDurationMs += Copy.DurationMs;
  }
  FIn.Report.FoldersUsed = Layout.FoldersUsed();
  if (FHistory && FHoldingRecords)
    FHeldRecords.emplace_back(Copy, Landed);
  else if (FHistory)
    RecordLanded(Copy, Landed);
  if (FEvents.CopyLanded) FEvents.CopyLanded(ShownBytes());
}

void TFillLander::ForeseeCopy(const TInFlightCopy& Copy) {
  // As a copy handed over and settled at once, with no failure.
  FState.Copied.insert(Copy.Source);
  if (!FMusic || !FMusic->Albums()) LeavePool(Copy.Index);
  if (FHistory) FHistory->Picked(Copy.HistoryBound);
  FState.Room.HoldCopy(Copy.Size, Copy.LineBound);
  FState.InFlightBytes += Copy.Size + Copy.LineBound;
  FState.InFlightMs += Copy.DurationMs;
  Settle(Copy, OwnError(WinError::Success));
}

std::string TFillLander::ForeseeName(const std::string& Path) {
  // The folder it would land in, made as the rename would make it.
  TLandingLayout& Layout = FState.Layout;
  if (Layout.FolderMissing()) {
    Layout.FolderForeseen();
    FState.Room.HoldFolders(1);
  }
  return FState.Namer.Foresee(Path, Layout.Folder(), Layout.Prefix(),
                              [this](const std::string& Name) { return NameTakenAfterClearing(Name); });
}

bool TFillLander::NameTakenAfterClearing(const std::string& Path) {
  // Asked as the rename into place asks: the target's own lookup, its case rules and all, from the
  // held root.
  TFileIdentity Id;
  if (!FIn.Root.EntryIdentity(PathBelowRoot(FIn.Plan.Root, Path), Id)) return false;
  return FIn.Plan.Reach.Files.count(Id) == 0;
}

TSysError TFillLander::CopyTo(const std::string& Name) {
  TSysError Result;
  if (Rewriting()) {
    Result = FRewrite->WriteTo(Name, FEvents.Stopped, &FFlusher);
  } else {
    FIn.Copier.SetFdestination(Name);
    FIn.Copier.PerformCopy();
    Result = FIn.Copier.CopyError();
  }
  if (Result.Number == WinError::Success || Result.Number == WinError::FileExists) return Result;
  // A copy that will not count needs no flush; its handle goes before its name does.
  (void)TakePendingFlush().Complete();
  // Only the partial file that this copy made goes; nothing else at that name is touched.
  if (DestinationCreated()) RemovePartial(Name, Result);
  return Result;
}

bool TFillLander::CopyCandidate(const std::string& Path, TSysError& Failure, std::string& Temporary) {
  FIn.Copier.SetForigin(Path);
  // A stop that came since the last check: start no copy (a copy under way stops at its block).
  if (FEvents.Stopped()) {
    Failure = OwnError(WinError::Cancelled);
    return false;
  }
  // The data goes under a short plain ASCII name of this run's, which every target takes, and gets
  // its final name only once it is on the medium: an unplug or a kill never leaves a partial file
  // under a name of the collection, and the next run's clearing removes what it leaves.
  const std::string& Folder = TemporaryFolder();
  for (int Try = 0; Try < 100; ++Try) {
    Temporary = NextTemporary(Folder);
    const TSysError Result = CopyTo(Temporary);
    if (Result.Number == WinError::FileExists) continue;
    if (Result.Number == WinError::Success) return true;
    // A creation that failed for want of directory entries is told apart from a refused name. Every
    // copy needs a temporary name as long as this one: a root that cannot take one is full.
    if (!DestinationCreated() &&
        (Result.Number == WinError::NameRefused || Result.Number == WinError::DiskFull) &&
        RootFolderFull(Temporary.size() - Folder.size()))
      FState.RootFull = true;
    Failure = Result;
    return false;
  }
  Failure = OwnError(WinError::FileExists, TErrorSide::Target);
  return false;
}

std::string TFillLander::HistoryTemporaryFolder() {
  // In a TargetFolder the history waits with the copies: a temporary file renamed in the folder
  // itself would free its entry there, before the copies.
  return FIn.Plan.Folder.empty() ? FIn.Plan.Root : TemporaryFolder();
}

const std::string& TFillLander::TemporaryFolder() {
  if (!FState.TemporaryFolder.empty()) return FState.TemporaryFolder;
  FState.TemporaryFolder = FIn.Plan.Root;
  if (FIn.Plan.Layout.FilesPerFolder <= 0 && FIn.Plan.Folder.empty()) return FState.TemporaryFolder;
  // Made before the first numbered folder (and in a TargetFolder before anything else); renamed out
  // of it, the copies free entries only there.
  const std::string Folder = FIn.Plan.Root + TemporaryFolderName(FState.RunTag);
  if (CreateFolder(Folder) == WinError::Success) {
    FState.TemporaryFolder = Folder + "\\";
    FState.TemporaryFolderMade = true;
  }
  return FState.TemporaryFolder;
}

void TFillLander::RemoveTemporaryFolder() {
  // A target gone leaves its mount folder on the disk beneath, where this run made nothing.
  if (!FState.TemporaryFolderMade || FGone.Latched()) return;
  // What a failed delete left in it keeps it, for the next clearing.
  (void)RemoveEmptyFolder(FState.TemporaryFolder.substr(0, FState.TemporaryFolder.size() - 1));
  FState.TemporaryFolderMade = false;
}

TSysError TFillLander::NameCopy(const std::string& Temporary, const std::string& Path, std::string& Landed) {
  // The folder and the number are given here, at the rename, so that failures leave no gaps.
  const bool MakesFolder = FState.Layout.FolderMissing();
  if (TSysError Made = FState.Layout.MakeFolder(); Made.Failed()) {
    Landed = FState.Layout.Folder();
    // A FAT16 root holds so many folders too.
    if ((Made == WinError::DiskFull || Made == WinError::NameRefused) && RootFolderFull())
      FState.RootFull = true;
    return Made;
  }
  // The next folder's cluster is held from now on, as the first one's was from the start.
  if (MakesFolder) FState.Room.HoldFolders(1);
  // Clear=own deletes only what the history records: a copy is recorded before it has its name.
  TFileFacts Facts;
  const bool Records = FHistory != nullptr && FIn.Plan.ClearOwn && FHistory->Recording() &&
                       GetEntryFacts(Temporary, Facts) == WinError::Success;
  FState.Intended = THistoryLine();
  TSysError Renamed;
  const TOSError Result = FState.Namer.Name(
      Path, FState.Layout.Folder(), FState.Layout.Prefix(),
      [&](const std::string& Name) {
        if (Records && !RecordBeforeRename(Facts, Name)) return WinError::FileExists;
        Renamed = RenameNoReplace(Temporary, Name, FState.NoReplace);
        return Renamed.Number;
      },
      Landed);
  if (Result == WinError::Success) return {};
  // Refused in every form: the last rename's refusal, or the namer's own.
  if (Result == WinError::NameRefused && Renamed.Number != WinError::NameRefused)
    return OwnError(WinError::NameRefused, TErrorSide::Target);
  return Renamed;
}

bool TFillLander::RecordBeforeRename(const TFileFacts& Facts, const std::string& Name) {
  TFileFacts Taken;
  if (GetEntryFacts(Name, Taken) == WinError::Success) return false;
  THistoryLine& Line = FState.Intended;
  Line = THistoryLine();
  Line.Kind = THistoryKind::Copy;
  Line.Path = PathBelowRoot(FIn.Plan.Root, Name);
  Line.Size = Facts.Size;
  Line.Modified = Facts.ModifiedNs / 1000000000;
  // A history that could not take the line is the end-of-fill warning's; the copy still lands.
  (void)FHistory->Intended(Line);
  FState.RecordedAt = std::chrono::steady_clock::now();
  return true;
}

void TFillLander::RemovePartial(const std::string& Name, const TSysError& Why) {
  const TSysError Error = DeleteFile(Name);
  if (!Error.Failed() || Error == WinError::FileNotFound || LatchTargetGone(Why) || LatchTargetGone(Error))
    return;
  // A partial copy that stays must be told: the user would not know it is there.
  std::string Reason = SysErrorMessage(Why.Number);
  if (!Reason.empty() && Reason.back() != '.') Reason += '.';
  throw Exception(Format("A copy to %s failed: %s Its partial file %s could not be deleted: %s",
                         FIn.Plan.Root.substr(0, 2).c_str(), Reason.c_str(), ToHostPath(Name).c_str(),
                         SysErrorMessage(Error.Number).c_str()));
}

bool TFillLander::RootFolderFull(std::size_t NameLength) {
  // A medium without room is full, not its root.
  if (FState.Room.Full()) return false;
  // A plain ASCII name as long as the one refused takes as many directory entries; an 8.3 name, one
  // entry, the least any copy could need. Refused too, the name was never the trouble. Never longer
  // than the target takes: a name refused for its length alone says nothing of the folder.
  const std::size_t Longest = std::min(NameLength, MaxNameUnits(FIn.Plan.Rules.Limit));
  const std::size_t Padding = Longest > 12 ? Longest - 12 : 0;
  for (int N = 0; N < 100; ++N) {
    const std::string Probe = FIn.Plan.Root + Format("TRV%05d", N) + std::string(Padding, 'x') + ".TMP";
    TSysError Error;
    TFile File = TFile::Create(Probe, true, Error);
    if (Error == WinError::FileExists) continue;
    if (File.IsOpen()) {
      // The probe's own file: what it found is answered.
      (void)File.Close();
      (void)DeleteFile(Probe);
      return false;
    }
    return Error == WinError::NameRefused || Error == WinError::DiskFull;
  }
  return false;
}

bool TFillLander::LatchTargetGoneFor(const TInFlightCopy& Copy) {
  return LatchTargetGone(WinError::Success, Copy.TemporaryId.Device != FIn.Root.Device());
}

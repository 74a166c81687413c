// The landing: the pick loop, the copy under a temporary name, its settle, its name and rename.
#include "fill/FillLand.h"

#include <algorithm>
#include <chrono>

#include "fill/ClearedNames.h"
#include "fill/PathBelowRoot.h"
#include "fill/TemporaryFolder.h"
#include "platform/Ascii.h"

namespace {

const int MissLimit = 16;
// The history's lines are flushed to the medium a group of copies at a time, or once this long has
// passed since the last flush.
constexpr int kRecordGroup = 64;
constexpr std::chrono::seconds kRecordEvery{2};
// How long a fill whose calls all succeed goes without asking whether its target went away.
constexpr std::chrono::milliseconds TargetCheckEvery{100};

// The extension a candidate was found by: the longest configured one its name ends with, so that
// "a.tar.gz" becomes "a (2).tar.gz" and the next run's clearing still finds the renamed copy.
std::string FoundExtension(const std::string& Name, const TStringList& Extensions) {
  std::size_t Best = 0; // the length of the longest one found
  for (int I = 0; I < Extensions.Count(); ++I) {
    const std::string& Extension = Extensions[I];
    if (Extension.size() > Best && Name.size() > Extension.size() &&
        Name[Name.size() - Extension.size() - 1] == '.' && EndsWithIgnoringAsciiCase(Name, Extension))
      Best = Extension.size();
  }
  if (Best > 0) return Name.substr(Name.size() - Best);
  const auto Dot = Name.rfind('.');
  return Dot == std::string::npos ? std::string() : Name.substr(Dot + 1);
}

// A Windows path on the target, Root and all, as a path below the root with "/" between folders.
std::string TargetBelow(const std::string& Path, const std::string& Root) {
  std::string Below = Path.substr(Root.size());
  std::replace(Below.begin(), Below.end(), '\\', '/');
  return Below;
}

std::string WindowsBelow(std::string Path) {
  std::replace(Path.begin(), Path.end(), '/', '\\');
  return Path;
}

} // namespace

TFillLander::TFillLander(const TFillPlan& Plan, const TFreeSpace& Room, const TCandidateList& Candidates,
                         const TStringList& Extensions, TcopyFile& Copier, const TTargetRoot& Root,
                         std::int64_t& CopiedBytes, TLandEvents Events, TFillReport& Report)
    : FPlan(Plan), FCandidates(Candidates), FExtensions(Extensions), FCopier(Copier), FRoot(Root),
      FCopiedBytes(CopiedBytes), FEvents(std::move(Events)), FReport(Report) {
  FState.Random.seed(Plan.Seed);
  FState.RunTag = RunTagOf(FState.Random);
  FState.Pool = TPickPools(Candidates.Count());
  FState.Room = Room;
  // What the settings keep free is never the landing's.
  if (FState.Room.Known) FState.Room.Bytes -= Plan.Reserve;
}

void TFillLander::SetFreshPicks(TFreshPicks* Fresh) {
  SetHistory(Fresh, true);
}

void TFillLander::SetHistory(TFreshPicks* History, bool FreshPicks) {
  FHistory = History;
  FFresh = FreshPicks ? History : nullptr;
  if (FFresh) FState.Pool.SetFresh(FFresh->Sizes(), [this](int I) { return FFresh->Rotation().Fresh(I); });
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
  if (FPlan.GroupedFlushes) {
    FFlusher.SetGrouped(true);
    // Groups of up to 128 small copies: each flush of the file system between creations makes ext4
    // scan past the inodes the clearing freed again, and groups of 32 took a tenth longer than these
    // for 6,300 small files to a disk. Large copies take longer than a group's gathering, so their
    // groups stay small whatever this is.
    FFlusher.SetMaxInFlight(256);
  }
  // The flusher's thread also starts each copy's write-back, so this thread only copies.
  FCopier.SetWriteBackStarter(&FFlusher);
}

void TFillLander::StartLayout() {
  const TLayoutSettings& Settings = FPlan.Layout;
  // A dry run lays its copies out in the root as its clearing would leave it.
  std::vector<TRootEntry> Entries;
  if (Settings.FilesPerFolder > 0)
    Entries = FForeseeing ? RootAfterClearing(FPlan) : ListRootEntries(FPlan.Root);
  FState.Layout = TLandingLayout(Settings, FPlan.Root, Entries, FPlan.PlayNumberWidth,
                                 FPlan.FolderNumberWidth, PlaylistSeparator(FPlan.FileSystemType));
  const std::int64_t Header = FState.Layout.HeaderBytes();
  // The first numbered folder's cluster, and that of the folder the copies wait in.
  const std::int64_t FolderRoom = Settings.FilesPerFolder > 0 ? 2 * FState.Room.Cluster : 0;
  const std::int64_t Held = HoldPlaylist(Header) + FolderRoom;
  if (FState.Room.Known) FState.Room.Bytes -= Held;
  // The playlist's bytes count against the budget as the copies' do.
  FCopiedBytes += Header;
}

std::int64_t TFillLander::HoldPlaylist(std::int64_t Bytes) {
  return FState.Layout.HoldPlaylistBytes(Bytes, FState.Room.Cluster);
}

void TFillLander::WritePlaylist() {
  if (!FState.Layout.WritesPlaylist() || FReport.Copies.empty() || LatchTargetGone(WinError::Success)) return;
  std::string Landed;
  const TSysError Error = FState.Layout.WritePlaylist(FState.RunTag, Landed);
  if (!Error.Failed()) {
    FReport.Playlist = Landed;
    RecordPlaylist(Landed);
    return;
  }
  if (!LatchTargetGone(Error))
    Warn({TWarningKind::PlaylistNotWritten, Landed, Error, "",
          Format("The playlist %s could not be written: %s", ToHostPath(Landed).c_str(),
                 SysErrorMessage(Error.Number).c_str())});
}

void TFillLander::Warn(TFillWarning Warning) {
  FReport.Warnings.push_back(std::move(Warning));
  if (FOnWarning) FOnWarning(FReport.Warnings.back());
}

void TFillLander::RecordPlaylist(const std::string& Landed) {
  // Recorded, the next fill clears it whatever its settings then say, while it is as written here.
  TFileFacts Facts;
  if (!FHistory || GetEntryFacts(Landed, Facts) != WinError::Success) return;
  THistoryLine Line;
  Line.Kind = THistoryKind::Playlist;
  Line.Path = TargetBelow(Landed, FPlan.Root);
  Line.Size = Facts.Size;
  Line.Modified = Facts.ModifiedNs / 1000000000;
  FHistory->PlaylistWritten(Line);
}

void TFillLander::Run() {
  SetUpFlusher();
  if (FHistory && !FForeseeing) BeginHistory();
  StartLayout();
  // On every way out (a stop, an exception) the copies in flight are still settled: a flush cannot be
  // cut short, and a failed one must not leave its file behind. The copier lets go of the flusher.
  struct TSettleOnExit {
    TFillLander& Lander;
    ~TSettleOnExit() {
      Lander.FCopier.SetWriteBackStarter(nullptr);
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
  if (FEvents.Stopped() || FState.TargetGone || FState.RootFull)
    DropConversions();
  else
    LandConversions();
  FFlusher.Settle();
  RemoveTemporaryFolder();
  FReport.Misses = FState.Misses;
  // A stopped fill keeps what it landed in the history too.
  if (!FForeseeing) {
    // After every copy it names, and before the flush of the root that holds it; a stopped fill lists
    // the copies that had landed too. The history's last lines then name the playlist.
    WritePlaylist();
    if (FHistory) EndHistory();
    FlushTarget();
  }
  if (FEvents.Stopped()) return;
  FReport.End = EndOfLoop();
}

bool TFillLander::GoesOn() {
  return FState.Misses < MissLimit &&
         (!FState.Pool.Empty() || FFlusher.InFlight() || !FState.Converting.empty()) && !FEvents.Stopped() &&
         !FState.RootFull && !FState.TargetGone;
}

TFillEnd TFillLander::EndOfLoop() const {
  if (FState.TargetGone) return TFillEnd::TargetGone;
  if (FState.RootFull) return TFillEnd::RootFull;
  if (FState.Misses < MissLimit) return TFillEnd::AllPicked;
  return FState.OnlyBudgetMisses ? TFillEnd::BudgetReached : TFillEnd::MissLimit;
}

void TFillLander::FlushTarget() {
  if (FState.TargetGone) return;
  FlushFolder(FPlan.Root);
  // A FUSE driver's flush reaches its daemon, not always its disk; only a sync of everything does.
  if (FPlan.FileSystemType.rfind("fuse", 0) == 0) FlushAllFileSystems();
}

void TFillLander::LeavePool(int Index) {
  FState.Pool.Leave(Index);
}

std::int64_t TFillLander::LargestNow() const {
  std::int64_t Largest = FPlan.Budget - FCopiedBytes - FState.InFlightBytes - 1;
  if (FState.Room.Known) Largest = std::min(Largest, FState.Room.Bytes);
  return Largest;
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

std::int64_t TFillLander::HistoryRoom(const std::string& Path) const {
  // What it grows by beyond what it took when it began: that was on the medium when the room was read.
  if (!FHistory || !FState.Room.Known) return 0;
  return ClustersOf(FState.Room, FHistory->Bytes() + LandingLinesBound(Path)) -
         ClustersOf(FState.Room, FHistory->StartBytes());
}

std::string TFillLander::NextTemporary() {
  return Format("%s.trovamel-%s-%d.part", FPlan.Root.c_str(), FState.RunTag.c_str(), ++FState.Temporaries);
}

void TFillLander::BeginHistory() {
  if (LatchTargetGone(WinError::Success)) return;
  // The files of earlier fills stay in the record while they are still there, as recorded: the
  // clearing took the others.
  std::unordered_set<std::string> Deleted;
  for (const TPlannedDeletion& D : FPlan.Deletions)
    Deleted.insert(D.File.Path);
  const auto Kept = [&](const THistoryLine& Line) {
    if (Deleted.count(Line.Path) != 0) return false;
    TFileFacts Facts;
    return GetEntryFacts(FPlan.Root + WindowsBelow(Line.Path), Facts) == WinError::Success &&
           Facts.Size == Line.Size && Facts.ModifiedNs / 1000000000 == Line.Modified;
  };
  FState.HistoryFailure =
      FHistory->BeginRecord(FRoot, FPlan.Root, NextTemporary(), Kept, FPlan.Layout.Playlist);
  // The room was read before the history was written: read again, with the history as it now stands.
  if (FState.HistoryFailure == WinError::Success && FState.Room.Known) FState.Room = FreeSpaceOf(FPlan.Root);
  FState.RecordedAt = std::chrono::steady_clock::now();
}

void TFillLander::RecordLanded(const TInFlightCopy& Copy, const std::string& Landed) {
  THistoryLine Line;
  Line.Kind = THistoryKind::Copy;
  Line.Path = TargetBelow(Landed, FPlan.Root);
  // As the target gives it back after the rename: what a later fill finds if nothing touched it.
  TFileFacts Facts;
  if (!FForeseeing && GetEntryFacts(Landed, Facts) == WinError::Success) {
    Line.Size = Facts.Size;
    Line.Modified = Facts.ModifiedNs / 1000000000;
  } else {
    Line.Size = Copy.Size;
    Line.Modified = Copy.ModifiedNs / 1000000000;
  }
  FHistory->Landed(Copy.Index, Copy.Size, Copy.ModifiedNs, Line, Copy.HistoryBound);
  if (FForeseeing) return;
  // Flushed a group at a time: a flush per copy would cost a FUSE stick a round trip to its disk for
  // each file; a group, or a while, bounds what a kill can leave unrecorded.
  const auto Now = std::chrono::steady_clock::now();
  if (FHistory->Waiting() >= kRecordGroup || Now - FState.RecordedAt >= kRecordEvery) {
    FHistory->FlushRecord();
    FState.RecordedAt = Now;
  }
}

void TFillLander::EndHistory() {
  // A target gone leaves its mount folder on the disk beneath: nothing is written there.
  if (LatchTargetGone(WinError::Success)) return;
  TOSError Error = FState.HistoryFailure;
  if (Error == WinError::Success) {
    Error = FHistory->EndRecord();
  } else if (!LatchTargetGone(Error)) {
    // Its start was refused (a medium full before the clearing freed it): once more, whole.
    FHistory->EndRecord();
    Error = FHistory->Write(FPlan.Root, NextTemporary());
  }
  if (Error == WinError::Success || LatchTargetGone(Error)) return;
  std::string Reason = SysErrorMessage(Error);
  if (!Reason.empty() && Reason.back() != '.') Reason += '.';
  // The history's own write gives its number alone, not the call that failed.
  Warn({TWarningKind::HistoryNotWritten, FPlan.Root + kHistoryName, OwnError(Error, TErrorSide::Target), "",
        Format(
            "The history on %s could not be written: %s The next fill may not know all that this one wrote.",
            FPlan.Root.substr(0, 2).c_str(), Reason.c_str())});
}

void TFillLander::CountMiss(bool ForBudget) {
  ++FState.Misses;
  if (!ForBudget) FState.OnlyBudgetMisses = false;
}

void TFillLander::CountFailure(const TSysError& Reason, const std::string& Source) {
  CountMiss(false);
  ++FReport.FailedCopies;
  FReport.LastFailure = Reason.Number;
  auto& Reasons = FReport.Failures;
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
  if (FCandidates.Size(Index) >= 0) {
    Facts.Size = FCandidates.Size(Index);
    Facts.Identity = FCandidates.Identity(Index);
    // What a dry run foresees in the history, as the search found it.
    if (FFresh) Facts.ModifiedNs = FFresh->SearchedModifiedNs(Index);
  } else {
    TFile::OpenRead(Path, Unreadable, Facts); // closed again at once
  }
  const std::int64_t Size = Landing >= 0 ? Landing : Facts.Size;
  const TFileIdentity& Id = Facts.Identity;
  if (Unreadable.Failed()) {
    // A source gone or locked since the search: a failed copy, and one not tried again.
    LeavePool(Index);
    if (FHistory) FHistory->Failed(Index);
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
  if (Size + LineBound >= FPlan.Budget - FCopiedBytes - FState.InFlightBytes) {
    CountMiss(true);
    return false;
  }
  if (FDurationMs > 0 && DurationOf(Index) > FDurationMs - FReport.LandedDurationMs - FState.InFlightMs) {
    CountMiss(true);
    return false;
  }
  // Told before any byte is written: a file the target's format cannot hold never will.
  if (FPlan.Rules.MaxFileSize >= 0 && Size > FPlan.Rules.MaxFileSize) {
    LeavePool(Index);
    CountFailure(OwnError(WinError::FileTooLarge, TErrorSide::Target), Path);
    return false;
  }
  // No partial file written and deleted again on a flash medium: a pick that cannot fit is a miss.
  if (FState.Room.Known && ClustersOf(FState.Room, Size) + HistoryRoom(Path) +
                                   FState.Layout.PlaylistRoomFor(LineBound, FState.Room.Cluster) >
                               FState.Room.Bytes) {
    CountMiss(false);
    return false;
  }
  return true;
}

void TFillLander::PickOnce() {
  // With fresh picks, among those new to the round while one of them may fit what is left.
  const TPickPool& Pool = FState.Pool.DrawFrom(LargestNow());
  std::uniform_int_distribution<std::size_t> Pick(0, Pool.Size() - 1);
  const int Index = Pool.At(Pick(FState.Random));
  const std::string Path = FCandidates.Strings(Index);
  // A conversion lands in pick order too: the ones picked before are written first.
  if (FConvert) {
    if (FConvert->OfFormatToConvert(Path) && PickToConvert(Index, Path)) return;
    LandConversions();
  }
  TFileFacts Facts;
  std::int64_t LineBound = 0;
  if (!Admit(Index, Path, Facts, LineBound)) return;
  const TInFlightCopy Copy = PickedCopy(Index, Path, Facts, Facts.Size, LineBound);
  if (FForeseeing) return ForeseeCopy(Copy, Path);
  // The write time a fresh pick keeps is the one the copy finds.
  TInFlightCopy Copied = Copy;
  Copied.ModifiedNs = -1;
  CopyPicked(std::move(Copied), Path);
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

void TFillLander::CopyPicked(TInFlightCopy Copy, const std::string& Path) {
  const int Index = Copy.Index;
  const std::int64_t Size = Copy.Size;
  const TFileIdentity Id = Copy.Source;
  const std::int64_t LineBound = Copy.LineBound;
  if (FEvents.CopyStarting) FEvents.CopyStarting(Path);

  TSysError Failure;
  FCopier.SetExpectedSize(Size);
  if (CopyCandidate(Path, Failure, Copy.Temporary)) {
    TPendingFlush Pending = FCopier.TakePendingFlush();
    if (Copy.ModifiedNs < 0) Copy.ModifiedNs = FCopier.SourceFacts().ModifiedNs;
    Pending.Identity(Copy.TemporaryId);
    // A copy made off the root's device went by its path to another disk: asked at once.
    LatchTargetGoneFor(Copy);
    FState.Copied.insert(Id);
    LeavePool(Index);
    if (FHistory) FHistory->Picked(Copy.HistoryBound);
    const std::int64_t Held = ClustersOf(FState.Room, Size) + HoldPlaylist(LineBound);
    if (FState.Room.Known) FState.Room.Bytes -= Held;
    const std::int64_t DurationMs = Copy.DurationMs;
    // The copies already flushed are settled first, then this one's size is held back while it
    // flushes.
    FFlusher.HandOver(std::move(Pending),
                      [this, Copy = std::move(Copy)](const TSysError& Result) { Settle(Copy, Result); });
    FState.InFlightBytes += Size + LineBound;
    FState.InFlightMs += DurationMs;
    return;
  }
  FFlusher.Settle();
  if (FState.RootFull || LatchTargetGone(Failure)) return;
  const TOSError Reason = Failure.Number;
  if (Reason == WinError::Cancelled && FEvents.Stopped()) return;
  const bool FromSource = Failure.Side == TErrorSide::Source;
  if (!FromSource && Reason == WinError::DiskFull) MediumFullAt(Size);
  // A source that failed is not tried again; neither is a name, a size or a room that will never
  // suit this target.
  if (FromSource || Reason == WinError::NameRefused || Reason == WinError::FileTooLarge ||
      Reason == WinError::DiskFull)
    LeavePool(Index);
  // Tried in its round for a reason of its own, it no longer holds the round open.
  if (FHistory && (FromSource || Reason == WinError::NameRefused || Reason == WinError::FileTooLarge))
    FHistory->Failed(Index);
  CountFailure(Failure, Path);
}

void TFillLander::MediumFullAt(std::int64_t Size) {
  FState.FullAt = std::min(FState.FullAt, Size);
  FReport.MediumFull = true;
}

void TFillLander::Settle(const TInFlightCopy& Copy, const TSysError& Flushed) {
  TOSError Result = Flushed.Number;
  TSysError Cause = Flushed;
  FState.InFlightBytes -= Copy.Size + Copy.LineBound;
  FState.InFlightMs -= Copy.DurationMs;
  const std::string Source = FCandidates.Strings(Copy.Index);
  std::string Landed;
  // A target gone since the copy leaves its mount folder on the disk beneath, where a later copy's
  // temporary file could be renamed into place: such a copy is off the root's device, and that is
  // asked before every rename.
  if (Result == WinError::Success)
    Result = LatchTargetGoneFor(Copy)
                 ? WinError::NotReady
                 : NameCopy(Copy.Temporary, Copy.NamedAs.empty() ? Source : Copy.NamedAs, Landed, Cause);
  if (Result == WinError::Success) return CountLanded(Copy, Source, Landed);
  // A root full of entries is told while this copy's partial file still takes its own: deleted
  // first, it would make room for the probe, and the root would never read as full.
  // Landed holds the refused name, root and all: the probe tries a name as long as its own part.
  if ((Result == WinError::NameRefused || Result == WinError::DiskFull) && !LatchTargetGone(Result) &&
      RootFolderFull(Result == WinError::NameRefused ? Landed.size() - FPlan.Root.size() : 12))
    FState.RootFull = true;
  // Its data never reached the medium, or it found no name: the file goes (while the name still
  // leads to it) and the candidate may be picked again, unless no form of its name will do.
  TFileIdentity Now;
  if (GetFileIdentity(Copy.Temporary, Now) == WinError::Success && Now == Copy.TemporaryId)
    RemovePartial(Copy.Temporary, OwnError(Result, TErrorSide::Target));
  const std::int64_t Freed = ClustersOf(FState.Room, Copy.Size) - HoldPlaylist(-Copy.LineBound);
  if (FState.Room.Known) FState.Room.Bytes += Freed;
  FState.Copied.erase(Copy.Source);
  if (FHistory) FHistory->Dropped(Copy.HistoryBound);
  if (LatchTargetGone(Result)) return;
  if (Result == WinError::DiskFull && !FState.RootFull)
    MediumFullAt(Copy.Size);
  else if (Result != WinError::NameRefused && Result != WinError::DiskFull)
    FState.Pool.Return(Copy.Index, FFresh != nullptr && FFresh->Rotation().Fresh(Copy.Index));
  if (FHistory && Result == WinError::NameRefused && !FState.RootFull) FHistory->Failed(Copy.Index);
  CountFailure(Cause, Source);
}

void TFillLander::CountLanded(const TInFlightCopy& Copy, const std::string& Source,
                              const std::string& Landed) {
  TLandingLayout& Layout = FState.Layout;
  // Its playlist line, held at its bound until now, takes what it takes.
  const std::int64_t Line = Layout.Landed(Landed.substr(Landed.rfind('\\') + 1), PlaylistInfo(Copy.Index));
  const std::int64_t Freed = -HoldPlaylist(Line - Copy.LineBound);
  if (FState.Room.Known) FState.Room.Bytes += Freed;
  FCopiedBytes += Copy.Size + Line;
  FReport.LandedBytes += Copy.Size;
  FReport.Copies.push_back({Source, Landed, Copy.Size, Layout.LastFolder(), Layout.LastNumber()});
  FReport.Copies.back().ConvertedFrom = Copy.ConvertedFrom;
  FReport.Copies.back().ForeseenBytes = Copy.Foreseen;
  if (FTags) {
    TLandedCopy& Kept = FReport.Copies.back();
    const TTagView Tags = FTags->Tags(Copy.Index);
    const auto Text = [](const std::optional<std::string_view>& Tag) {
      return Tag ? std::optional<std::string>(*Tag) : std::nullopt;
    };
    Kept.Artist = Text(Tags.Artist);
    Kept.Album = Text(Tags.Album);
    Kept.Title = Text(Tags.Title);
    Kept.DurationMs = Tags.DurationMs;
    FReport.LandedDurationMs += Copy.DurationMs;
  }
  FReport.FoldersUsed = Layout.FoldersUsed();
  if (FHistory) RecordLanded(Copy, Landed);
  if (FEvents.CopyLanded) FEvents.CopyLanded();
}

void TFillLander::ForeseeCopy(const TInFlightCopy& Copy, const std::string& Path) {
  // As a copy handed over and settled at once, with no failure.
  FState.Copied.insert(Copy.Source);
  LeavePool(Copy.Index);
  if (FHistory) FHistory->Picked(Copy.HistoryBound);
  const std::int64_t Held = ClustersOf(FState.Room, Copy.Size) + HoldPlaylist(Copy.LineBound);
  if (FState.Room.Known) FState.Room.Bytes -= Held;
  CountLanded(Copy, Path, ForeseeName(Copy.NamedAs.empty() ? Path : Copy.NamedAs));
}

std::string TFillLander::ForeseeName(const std::string& Path) {
  const std::string Name = Path.substr(Path.rfind('\\') + 1);
  const std::string Extension = FoundExtension(Name, FExtensions);
  const TTargetRules& Rules = FPlan.Rules;
  // The first form, which the target takes unless it refuses the name: a refusal is not foreseen.
  const TNameForm Form = Rules.Forms.empty() ? TNameForm::PlainAscii : Rules.Forms.front();
  // The folder it would land in, made as the rename would make it.
  TLandingLayout& Layout = FState.Layout;
  if (Layout.FolderMissing()) {
    Layout.FolderForeseen();
    if (FState.Room.Known) FState.Room.Bytes -= FState.Room.Cluster;
  }
  const std::string Folder = Layout.Folder();
  const std::string Prefix = Layout.Prefix();
  const std::string Key = Folder + LandingName(Name, Extension, Form, 1, Rules.Limit, Prefix);
  for (int N = FState.Numbers.First(Key);; ++N) {
    const std::string Candidate = LandingName(Name, Extension, Form, N, Rules.Limit, Prefix);
    if (NameTakenAfterClearing(Folder + Candidate)) continue;
    FState.Numbers.Landed(Key, N);
    return Folder + Candidate;
  }
}

bool TFillLander::NameTakenAfterClearing(const std::string& Path) {
  // Asked as the rename into place asks: the target's own lookup, its case rules and all, from the
  // held root.
  TFileIdentity Id;
  if (!FRoot.EntryIdentity(PathBelowRoot(FPlan.Root, Path), Id)) return false;
  return FPlan.Reach.Files.count(Id) == 0;
}

TSysError TFillLander::CopyTo(const std::string& Name) {
  FCopier.SetFdestination(Name);
  FCopier.PerformCopy();
  const TSysError Result = FCopier.CopyError();
  if (Result.Number == WinError::Success || Result.Number == WinError::FileExists) return Result;
  // A copy that will not count needs no flush; its handle goes before its name does.
  FCopier.TakePendingFlush().Complete();
  // Only the partial file that this copy made goes; nothing else at that name is touched.
  if (FCopier.DestinationCreated()) RemovePartial(Name, Result);
  return Result;
}

bool TFillLander::CopyCandidate(const std::string& Path, TSysError& Failure, std::string& Temporary) {
  FCopier.SetForigin(Path);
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
    Temporary = Format("%s.trovamel-%s-%d.part", Folder.c_str(), FState.RunTag.c_str(), ++FState.Temporaries);
    const TSysError Result = CopyTo(Temporary);
    if (Result.Number == WinError::FileExists) continue;
    if (Result.Number == WinError::Success) return true;
    // A creation that failed for want of directory entries is told apart from a refused name. Every
    // copy needs a temporary name as long as this one: a root that cannot take one is full.
    if (!FCopier.DestinationCreated() &&
        (Result.Number == WinError::NameRefused || Result.Number == WinError::DiskFull) &&
        RootFolderFull(Temporary.size() - Folder.size()))
      FState.RootFull = true;
    Failure = Result;
    return false;
  }
  Failure = OwnError(WinError::FileExists, TErrorSide::Target);
  return false;
}

const std::string& TFillLander::TemporaryFolder() {
  if (!FState.TemporaryFolder.empty()) return FState.TemporaryFolder;
  FState.TemporaryFolder = FPlan.Root;
  if (FPlan.Layout.FilesPerFolder <= 0) return FState.TemporaryFolder;
  // Made before the first numbered folder; renamed out of it, the copies free entries only there.
  const std::string Folder = FPlan.Root + TemporaryFolderName(FState.RunTag);
  if (CreateFolder(Folder) == WinError::Success) {
    FState.TemporaryFolder = Folder + "\\";
    FState.TemporaryFolderMade = true;
  }
  return FState.TemporaryFolder;
}

void TFillLander::RemoveTemporaryFolder() {
  // A target gone leaves its mount folder on the disk beneath, where this run made nothing.
  if (!FState.TemporaryFolderMade || FState.TargetGone) return;
  // What a failed delete left in it keeps it, for the next clearing.
  RemoveEmptyFolder(FState.TemporaryFolder.substr(0, FState.TemporaryFolder.size() - 1));
  FState.TemporaryFolderMade = false;
}

TOSError TFillLander::NameCopy(const std::string& Temporary, const std::string& Path, std::string& Landed,
                               TSysError& Error) {
  const std::string Name = Path.substr(Path.rfind('\\') + 1);
  const std::string Extension = FoundExtension(Name, FExtensions);
  const TTargetRules& Rules = FPlan.Rules;
  // The folder and the number are given here, at the rename, so that failures leave no gaps.
  const bool MakesFolder = FState.Layout.FolderMissing();
  if (const TOSError Made = FState.Layout.MakeFolder(); Made != WinError::Success) {
    Landed = FState.Layout.Folder();
    // A FAT16 root holds so many folders too.
    if ((Made == WinError::DiskFull || Made == WinError::NameRefused) && RootFolderFull())
      FState.RootFull = true;
    return Made;
  }
  // The next folder's cluster is held from now on, as the first one's was from the start.
  if (MakesFolder && FState.Room.Known) FState.Room.Bytes -= FState.Room.Cluster;
  const std::string Folder = FState.Layout.Folder();
  const std::string Prefix = FState.Layout.Prefix();
  // Each form the target may take, in turn: a refused one moves on to the next. Within a form a
  // copy never replaces: a taken name (by this fill or by anything the clearing left) moves on to
  // "name (2).ext", "name (3).ext", ... from the first number not yet used by this fill.
  std::string Refused, FirstRefused;
  std::vector<TNameForm> Forms = Rules.Forms;
  for (std::size_t F = 0; F < Forms.size(); ++F) {
    const TNameForm Form = Forms[F];
    // Numbered apart in each folder.
    const std::string Key = Folder + LandingName(Name, Extension, Form, 1, Rules.Limit, Prefix);
    for (int N = FState.Numbers.First(Key);; ++N) {
      const std::string Candidate = LandingName(Name, Extension, Form, N, Rules.Limit, Prefix);
      // The same name in another form: refused again.
      if (Candidate == Refused) break;
      // A name the next clearing would not find again stays on the target for good.
      if (!ClearedByExtensions(Candidate, FExtensions)) {
        Refused = Candidate;
        break;
      }
      const TOSError Result = RenameNoReplace(Temporary, Folder + Candidate, FState.NoReplace, Error);
      if (Result == WinError::FileExists) continue;
      if (Result == WinError::Success) {
        FState.Numbers.Landed(Key, N);
        Landed = Folder + Candidate;
        return Result;
      }
      if (Result != WinError::NameRefused) return Result;
      Refused = Candidate;
      break;
    }
    if (FirstRefused.empty()) FirstRefused = Refused;
    // A long name refused in every form of the target's may be refused for its length: shorter
    // forms follow. A short one is refused for what it is, or for a full folder.
    if (F + 1 == Rules.Forms.size() && FirstRefused.size() > kCutNameUnits)
      Forms.insert(Forms.end(), ShortForms().begin(), ShortForms().end());
  }
  // The name first refused, for the caller to tell a full folder from a name the target will not take.
  Landed = Folder + FirstRefused;
  if (Error.Number != WinError::NameRefused) Error = OwnError(WinError::NameRefused, TErrorSide::Target);
  return WinError::NameRefused;
}

void TFillLander::RemovePartial(const std::string& Name, const TSysError& Why) {
  const TOSError Error = DeleteFile(Name);
  if (Error == WinError::Success || Error == WinError::FileNotFound || LatchTargetGone(Why) ||
      LatchTargetGone(Error))
    return;
  // A partial copy that stays must be told: the user would not know it is there.
  std::string Reason = SysErrorMessage(Why.Number);
  if (!Reason.empty() && Reason.back() != '.') Reason += '.';
  throw Exception(Format("A copy to %s failed: %s Its partial file %s could not be deleted: %s",
                         FPlan.Root.substr(0, 2).c_str(), Reason.c_str(), ToHostPath(Name).c_str(),
                         SysErrorMessage(Error).c_str()));
}

bool TFillLander::RootFolderFull(std::size_t NameLength) {
  // A medium without room is full, not its root.
  if (FState.Room.Known && FState.Room.Bytes < FState.Room.Cluster) return false;
  // A plain ASCII name as long as the one refused takes as many directory entries; an 8.3 name, one
  // entry, the least any copy could need. Refused too, the name was never the trouble. Never longer
  // than the target takes: a name refused for its length alone says nothing of the folder.
  const std::size_t Longest = std::min(NameLength, MaxNameUnits(FPlan.Rules.Limit));
  const std::size_t Padding = Longest > 12 ? Longest - 12 : 0;
  for (int N = 0; N < 100; ++N) {
    const std::string Probe = FPlan.Root + Format("TRV%05d", N) + std::string(Padding, 'x') + ".TMP";
    TOSError Error = WinError::Success;
    TFile File = TFile::Create(Probe, true, Error);
    if (Error == WinError::FileExists) continue;
    if (File.IsOpen()) {
      File.Close();
      DeleteFile(Probe);
      return false;
    }
    return Error == WinError::NameRefused || Error == WinError::DiskFull;
  }
  return false;
}

bool TFillLander::TargetGoneNow(const TSysError& Result, bool AskNow) {
  // EIO alone proves nothing: FUSE drivers answer it for ordinary failures too. An error of the
  // source's side never says the target went: a source whose driver died is that source's failure.
  if (Result.Side != TErrorSide::Source &&
      (Result.Number == WinError::DeviceNotConnected || Result.Number == WinError::NotReady))
    return true;
  // The root's own check costs two calls of the target's driver (on a FUSE stick, two round trips to
  // its daemon, a third of a fill of small files): while calls succeed it is made at most every
  // TargetCheckEvery; a failed call, or a copy off the root's device, asks at once.
  const auto Now = std::chrono::steady_clock::now();
  if (!Result.Failed() && !AskNow && Now - FState.TargetAsked < TargetCheckEvery) return false;
  FState.TargetAsked = Now;
  return FRoot.Gone();
}

bool TFillLander::LatchTargetGone(const TSysError& Result, bool AskNow) {
  if (!FState.TargetGone && TargetGoneNow(Result, AskNow)) FState.TargetGone = true;
  return FState.TargetGone;
}

bool TFillLander::LatchTargetGoneFor(const TInFlightCopy& Copy) {
  return LatchTargetGone(WinError::Success, Copy.TemporaryId.Device != FRoot.Device());
}

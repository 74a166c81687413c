// The landing: the pick loop, the copy under a temporary name, its settle, its name and rename.
#include "fill/FillLand.h"

#include <algorithm>

#include "fill/ClearedNames.h"
#include "platform/Ascii.h"

namespace {

const int MissLimit = 16;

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

} // namespace

TFillLander::TFillLander(const TFillPlan& Plan, const TFreeSpace& Room, const TCandidateList& Candidates,
                         const TStringList& Extensions, TcopyFile& Copier, const TTargetRoot& Root,
                         std::int64_t& CopiedBytes, TLandEvents Events, TFillReport& Report)
    : FPlan(Plan), FCandidates(Candidates), FExtensions(Extensions), FCopier(Copier), FRoot(Root),
      FCopiedBytes(CopiedBytes), FEvents(std::move(Events)), FReport(Report) {
  FState.Random.seed(Plan.Seed);
  FState.RunTag = RunTagOf(FState.Random);
  FState.Pool.resize(static_cast<std::size_t>(Candidates.Count()));
  for (std::size_t I = 0; I < FState.Pool.size(); ++I)
    FState.Pool[I] = static_cast<int>(I);
  FState.Room = Room;
}

std::string TFillLander::RunTagOf(std::mt19937_64& Random) {
  return Format("%06llx", static_cast<unsigned long long>(Random() & 0xFFFFFF));
}

void TFillLander::SetUpFlusher() {
  if (FPlan.GroupedFlushes) {
    FFlusher.SetGrouped(true);
    FFlusher.SetMaxInFlight(64);
  }
  // The flusher's thread also starts each copy's write-back, so this thread only copies.
  FCopier.SetWriteBackStarter(&FFlusher);
}

void TFillLander::Run() {
  SetUpFlusher();
  // On every way out (a stop, an exception) the copies in flight are still settled: a flush cannot be
  // cut short, and a failed one must not leave its file behind. The copier lets go of the flusher.
  struct TSettleOnExit {
    TFlushBehind& Flusher;
    TcopyFile& Copier;
    ~TSettleOnExit() {
      Copier.SetWriteBackStarter(nullptr);
      try {
        Flusher.Settle();
      } catch (...) {
      }
    }
  } SettleOnExit{FFlusher, FCopier};

  while (GoesOn()) {
    // A target that has gone takes no further pick: its empty mount folder is another disk.
    if (LatchTargetGone(WinError::Success)) break;
    if (FState.Pool.empty()) {
      // Only the copies in flight are left: a failed one goes back into the pool.
      FFlusher.Settle();
      continue;
    }
    PickOnce();
  }
  FFlusher.Settle();
  FReport.Misses = FState.Misses;
  if (FEvents.Stopped()) return;
  if (!FForeseeing) FlushTarget();
  FReport.End = EndOfLoop();
}

bool TFillLander::GoesOn() {
  return FState.Misses < MissLimit && (!FState.Pool.empty() || FFlusher.InFlight()) && !FEvents.Stopped() &&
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

void TFillLander::LeavePool(std::size_t Slot) {
  FState.Pool[Slot] = FState.Pool.back();
  FState.Pool.pop_back();
}

void TFillLander::CountMiss(bool ForBudget) {
  ++FState.Misses;
  if (!ForBudget) FState.OnlyBudgetMisses = false;
}

void TFillLander::CountFailure(TOSError Reason, const std::string& Source) {
  CountMiss(false);
  ++FReport.FailedCopies;
  FReport.LastFailure = Reason;
  auto& Reasons = FReport.Failures;
  auto At = std::lower_bound(Reasons.begin(), Reasons.end(), Reason,
                             [](const TFailureReason& R, TOSError E) { return R.Error < E; });
  if (At == Reasons.end() || At->Error != Reason) At = Reasons.insert(At, TFailureReason{Reason, 0, Source});
  ++At->Count;
}

bool TFillLander::Admit(std::size_t Slot, const std::string& Path, std::int64_t& Size, TFileIdentity& Id) {
  // One open answers both size and identity; the copier opens the file again for itself.
  TOSError Unreadable = WinError::Success;
  TFileFacts Facts;
  TFile::OpenRead(Path, Unreadable, Facts); // closed again at once
  Size = Facts.Size;
  Id = Facts.Identity;
  if (Unreadable != WinError::Success) {
    // A source gone or locked since the search: a failed copy, and one not tried again.
    LeavePool(Slot);
    CountFailure(Unreadable, Path);
    return false;
  }
  if (FState.Copied.count(Id) != 0) {
    LeavePool(Slot); // the same file listed twice: copied already, no miss
    return false;
  }
  if (Size >= FPlan.Budget - FCopiedBytes - FState.InFlightBytes) {
    CountMiss(true);
    return false;
  }
  // Told before any byte is written: a file the target's format cannot hold never will.
  if (FPlan.Rules.MaxFileSize >= 0 && Size > FPlan.Rules.MaxFileSize) {
    LeavePool(Slot);
    CountFailure(WinError::FileTooLarge, Path);
    return false;
  }
  // No partial file written and deleted again on a flash medium: a pick that cannot fit is a miss.
  if (FState.Room.Known && ClustersOf(FState.Room, Size) > FState.Room.Bytes) {
    CountMiss(false);
    return false;
  }
  return true;
}

void TFillLander::PickOnce() {
  std::uniform_int_distribution<std::size_t> Pick(0, FState.Pool.size() - 1);
  const std::size_t Slot = Pick(FState.Random);
  const int Index = FState.Pool[Slot];
  const std::string Path = FCandidates.Strings(Index);
  std::int64_t Size = 0;
  TFileIdentity Id;
  if (!Admit(Slot, Path, Size, Id)) return;
  if (FForeseeing) return ForeseeCopy(Slot, {Index, Size, Id, {}, {}}, Path);
  if (FEvents.CopyStarting) FEvents.CopyStarting(Path);

  TOSError Failure = WinError::Success;
  std::string Temporary;
  if (CopyCandidate(Path, Failure, Temporary)) {
    TPendingFlush Pending = FCopier.TakePendingFlush();
    TInFlightCopy Copy{Index, Size, Id, std::move(Temporary), {}};
    Pending.Identity(Copy.TemporaryId);
    FState.Copied.insert(Id);
    LeavePool(Slot);
    if (FState.Room.Known) FState.Room.Bytes -= ClustersOf(FState.Room, Size);
    // The copies already flushed are settled first, then this one's size is held back while it
    // flushes.
    FFlusher.HandOver(std::move(Pending),
                      [this, Copy = std::move(Copy)](TOSError Result) { Settle(Copy, Result); });
    FState.InFlightBytes += Size;
    return;
  }
  FFlusher.Settle();
  if (FState.RootFull || LatchTargetGone(Failure)) return;
  if (Failure == WinError::Cancelled && FEvents.Stopped()) return;
  // Neither form of its name, nor its size, will ever suit this target.
  if (Failure == WinError::NameRefused || Failure == WinError::FileTooLarge) LeavePool(Slot);
  CountFailure(Failure, Path);
}

void TFillLander::Settle(const TInFlightCopy& Copy, TOSError Result) {
  FState.InFlightBytes -= Copy.Size;
  const std::string Source = FCandidates.Strings(Copy.Index);
  std::string Landed;
  // A target gone since the copy leaves its mount folder on the disk beneath, where a later copy's
  // temporary file could be renamed into place: it is asked before every rename.
  if (Result == WinError::Success)
    Result = LatchTargetGone(Result) ? WinError::NotReady : NameCopy(Copy.Temporary, Source, Landed);
  if (Result == WinError::Success) return CountLanded(Copy, Source, Landed);
  // Its data never reached the medium, or it found no name: the file goes (while the name still
  // leads to it) and the candidate may be picked again, unless no form of its name will do.
  TFileIdentity Now;
  if (GetFileIdentity(Copy.Temporary, Now) == WinError::Success && Now == Copy.TemporaryId)
    RemovePartial(Copy.Temporary, Result);
  if (FState.Room.Known) FState.Room.Bytes += ClustersOf(FState.Room, Copy.Size);
  FState.Copied.erase(Copy.Source);
  if (LatchTargetGone(Result)) return;
  // Landed holds the refused name, root and all: the probe tries a name as long as its own part.
  if (Result == WinError::NameRefused && RootFolderFull(Landed.size() - FPlan.Root.size()))
    FState.RootFull = true;
  if (Result != WinError::NameRefused) FState.Pool.push_back(Copy.Index);
  CountFailure(Result, Source);
}

void TFillLander::CountLanded(const TInFlightCopy& Copy, const std::string& Source,
                              const std::string& Landed) {
  FCopiedBytes += Copy.Size;
  FReport.LandedBytes += Copy.Size;
  FReport.Copies.push_back({Source, Landed, Copy.Size});
  if (FEvents.CopyLanded) FEvents.CopyLanded();
}

void TFillLander::ForeseeCopy(std::size_t Slot, const TInFlightCopy& Copy, const std::string& Path) {
  // As a copy handed over and settled at once, with no failure.
  FState.Copied.insert(Copy.Source);
  LeavePool(Slot);
  if (FState.Room.Known) FState.Room.Bytes -= ClustersOf(FState.Room, Copy.Size);
  CountLanded(Copy, Path, ForeseeName(Path));
}

std::string TFillLander::ForeseeName(const std::string& Path) {
  const std::string Name = Path.substr(Path.rfind('\\') + 1);
  const std::string Extension = FoundExtension(Name, FExtensions);
  const TTargetRules& Rules = FPlan.Rules;
  // The first form, which the target takes unless it refuses the name: a refusal is not foreseen.
  const TNameForm Form = Rules.Forms.empty() ? TNameForm::PlainAscii : Rules.Forms.front();
  const std::string Key = LandingName(Name, Extension, Form, 1, Rules.Limit);
  for (int N = FState.Numbers.First(Key);; ++N) {
    const std::string Candidate = LandingName(Name, Extension, Form, N, Rules.Limit);
    if (NameTakenAfterClearing(Candidate)) continue;
    FState.Numbers.Landed(Key, N);
    return FPlan.Root + Candidate;
  }
}

bool TFillLander::NameTakenAfterClearing(const std::string& Name) {
  if (FCleared.empty())
    for (const TPlannedDeletion& D : FPlan.Deletions)
      FCleared.insert(D.File.Identity);
  // Asked as the rename into place asks: the target's own lookup, its case rules and all.
  TFileIdentity Id;
  if (GetEntryIdentity(FPlan.Root + Name, Id) != WinError::Success) return false;
  return FCleared.count(Id) == 0;
}

TOSError TFillLander::CopyTo(const std::string& Name) {
  FCopier.SetFdestination(Name);
  FCopier.PerformCopy();
  const TOSError Result = FCopier.CopyResult();
  if (Result == WinError::Success || Result == WinError::FileExists) return Result;
  // A copy that will not count needs no flush; its handle goes before its name does.
  FCopier.TakePendingFlush().Complete();
  // Only the partial file that this copy made goes; nothing else at that name is touched.
  if (FCopier.DestinationCreated()) RemovePartial(Name, Result);
  return Result;
}

bool TFillLander::CopyCandidate(const std::string& Path, TOSError& Failure, std::string& Temporary) {
  FCopier.SetForigin(Path);
  // A stop that came since the last check: start no copy (a copy under way stops at its block).
  if (FEvents.Stopped()) {
    Failure = WinError::Cancelled;
    return false;
  }
  // The data goes under a short plain ASCII name of this run's, which every target takes, and gets
  // its final name only once it is on the medium: an unplug or a kill never leaves a partial file
  // under a name of the collection, and the next run's clearing removes what it leaves.
  for (int Try = 0; Try < 100; ++Try) {
    Temporary =
        Format("%s.trovamel-%s-%d.part", FPlan.Root.c_str(), FState.RunTag.c_str(), ++FState.Temporaries);
    const TOSError Result = CopyTo(Temporary);
    if (Result == WinError::FileExists) continue;
    if (Result == WinError::Success) return true;
    // A creation that failed for want of a directory entry is told apart from a refused name.
    if (!FCopier.DestinationCreated() && (Result == WinError::NameRefused || Result == WinError::DiskFull) &&
        RootFolderFull())
      FState.RootFull = true;
    Failure = Result;
    return false;
  }
  Failure = WinError::FileExists;
  return false;
}

TOSError TFillLander::NameCopy(const std::string& Temporary, const std::string& Path, std::string& Landed) {
  const std::string Name = Path.substr(Path.rfind('\\') + 1);
  const std::string Extension = FoundExtension(Name, FExtensions);
  const TTargetRules& Rules = FPlan.Rules;
  // Each form the target may take, in turn: a refused one moves on to the next. Within a form a
  // copy never replaces: a taken name (by this fill or by anything the clearing left) moves on to
  // "name (2).ext", "name (3).ext", ... from the first number not yet used by this fill.
  std::string Refused;
  for (const TNameForm Form : Rules.Forms) {
    const std::string Key = LandingName(Name, Extension, Form, 1, Rules.Limit);
    for (int N = FState.Numbers.First(Key);; ++N) {
      const std::string Candidate = LandingName(Name, Extension, Form, N, Rules.Limit);
      // The same name in another form: refused again.
      if (Candidate == Refused) break;
      // A name the next clearing would not find again stays on the target for good.
      if (!ClearedByExtensions(Candidate, FExtensions)) {
        Refused = Candidate;
        break;
      }
      const TOSError Result = RenameNoReplace(Temporary, FPlan.Root + Candidate, FState.NoReplace);
      if (Result == WinError::FileExists) continue;
      if (Result == WinError::Success) {
        FState.Numbers.Landed(Key, N);
        Landed = FPlan.Root + Candidate;
        return Result;
      }
      if (Result != WinError::NameRefused) return Result;
      Refused = Candidate;
      break;
    }
  }
  // The last name refused, for the caller to tell a full folder from a name the target will not take.
  Landed = FPlan.Root + Refused;
  return WinError::NameRefused;
}

void TFillLander::RemovePartial(const std::string& Name, TOSError Why) {
  const TOSError Error = DeleteFile(Name);
  if (Error == WinError::Success || Error == WinError::FileNotFound || LatchTargetGone(Why) ||
      LatchTargetGone(Error))
    return;
  // A partial copy that stays must be told: the user would not know it is there.
  std::string Reason = SysErrorMessage(Why);
  if (!Reason.empty() && Reason.back() != '.') Reason += '.';
  throw Exception(Format("A copy to %s failed: %s Its partial file %s could not be deleted: %s",
                         FPlan.Root.substr(0, 2).c_str(), Reason.c_str(), ToHostPath(Name).c_str(),
                         SysErrorMessage(Error).c_str()));
}

bool TFillLander::RootFolderFull(std::size_t NameLength) {
  // A medium without room is full, not its root.
  if (FState.Room.Known && FState.Room.Bytes < FState.Room.Cluster) return false;
  // A plain ASCII name as long as the one refused takes as many directory entries; an 8.3 name, one
  // entry, the least any copy could need. Refused too, the name was never the trouble.
  const std::size_t Padding = NameLength > 12 ? std::min<std::size_t>(NameLength, 255) - 12 : 0;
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

bool TFillLander::TargetGoneNow(TOSError Result) const {
  // EIO alone proves nothing: FUSE drivers answer it for ordinary failures too.
  return Result == WinError::DeviceNotConnected || Result == WinError::NotReady || FRoot.Gone();
}

bool TFillLander::LatchTargetGone(TOSError Result) {
  if (!FState.TargetGone && TargetGoneNow(Result)) FState.TargetGone = true;
  return FState.TargetGone;
}

// The landing of conversions: each pick foreseen and queued for the encoders, then written in pick
// order from memory as a copy is, its real size charged.
#include "fill/FillLand.h"

#include "fill/TagCache.h"

TTags TFillLander::TagsOf(int Index) const {
  if (!FTags || !FTags->Known(Index)) return TTags();
  return ValueOf(FTags->Tags(Index)).Tags;
}

std::vector<std::int64_t> TFillLander::FreshSizes() const {
  std::vector<std::int64_t> Sizes = FFresh->Sizes();
  if (!FConvert) return Sizes;
  for (int I = 0; I < static_cast<int>(Sizes.size()) && I < FIn.Candidates.Count(); ++I)
    Sizes[static_cast<std::size_t>(I)] =
        FConvert->Estimate(FIn.Candidates.Strings(I), Sizes[static_cast<std::size_t>(I)], DurationOf(I));
  return Sizes;
}

bool TFillLander::PickToConvert(int Index, const std::string& Path, bool& Picked) {
  Picked = false;
  const TConvertForecast Forecast = FConvert->Foresee(Path, FIn.Candidates.Size(Index), TagsOf(Index));
  if (!Forecast.Source.Read) {
    // A source that cannot be read or decoded is that source's failure: it leaves the pool, tried.
    // One that could not be read is never landed unconverted instead.
    const TSysError Cause =
        OwnError(Forecast.Source.Transient ? WinError::IoDevice : WinError::FileCorrupt, TErrorSide::Source);
    LeavePool(Index);
    FailedInRound(Index);
    CountFailure(Cause, Path);
    Warn({TWarningKind::NotConverted, Path, Cause, "",
          Format("%s was not converted: %s", ToHostPath(Path).c_str(), Forecast.Source.Reason.c_str())});
    return true;
  }
  if (!Forecast.Converts) return false;
  TFileFacts Facts;
  std::int64_t LineBound = 0;
  if (!Admit(Index, Path, Facts, LineBound, Forecast.Bytes)) return true;
  Picked = true;
  TInFlightCopy Copy = PickedCopy(Index, Path, Facts, Forecast.Bytes, LineBound);
  Copy.NamedAs = TConvertLanding::Mp3Name(Path);
  Copy.ConvertedFrom = Forecast.Source.Format;
  Copy.Foreseen = Forecast.Bytes;
  Copy.SourceSize = Facts.Size;
  Copy.AudioMs = Forecast.Source.Frames * 1000 / Forecast.Source.SampleRate;
  if (FForeseeing) {
    ForeseeCopy(Copy);
    return true;
  }
  // Its forecast is held as a copy's size is while it flushes, until its output is written.
  while (!FState.Converting.empty() &&
         (FState.Converting.size() >= FConvert->WaitingLimit() || !FConvert->Ahead().HasRoom(Forecast.Bytes)))
    LandOldestConversion();
  FState.Copied.insert(Copy.Source);
  // An album leaves the pool once all of it has flushed.
  if (!FMusic || !FMusic->Albums()) LeavePool(Index);
  if (FHistory) FHistory->Picked(Copy.HistoryBound);
  FState.Room.HoldCopy(Copy.Size, LineBound);
  FState.InFlightBytes += Copy.Size + LineBound;
  FState.InFlightMs += Copy.DurationMs;
  const std::uint64_t Ticket =
      FConvert->Ahead().Submit(Path, FConvert->Kbps(), TagsOf(Index), Forecast.Bytes);
  FState.Converting.push_back({std::move(Copy), Ticket});
  // An album's files are in flight together before it is named: each is written as it is picked.
  if (FMusic && FMusic->Albums()) Picked = LandOldestConversion();
  return true;
}

void TFillLander::ReleaseWaiting(const TInFlightCopy& Copy) {
  FState.InFlightBytes -= Copy.Size + Copy.LineBound;
  FState.InFlightMs -= Copy.DurationMs;
  FState.Room.FreeCopy(Copy.Size, Copy.LineBound);
  FState.Copied.erase(Copy.Source);
  if (FHistory) FHistory->Dropped(Copy.HistoryBound);
}

bool TFillLander::LandOldestConversion() {
  TWaitingConversion Waiting = std::move(FState.Converting.front());
  FState.Converting.pop_front();
  TConvertOut Out = FConvert->Ahead().Take(Waiting.Ticket);
  TInFlightCopy& Copy = Waiting.Copy;
  ReleaseWaiting(Copy);
  const std::string Path = FIn.Candidates.Strings(Copy.Index);
  if (Out.Stopped) return false;
  if (!Out.Done) {
    FailedInRound(Copy.Index);
    const TSysError Cause =
        OwnError(Out.Transient ? WinError::IoDevice : WinError::FileCorrupt, TErrorSide::Source);
    CountFailure(Cause, Path);
    Warn({TWarningKind::NotConverted, Path, Cause, "",
          Format("%s was not converted: %s", ToHostPath(Path).c_str(), Out.Reason.c_str())});
    return false;
  }
  // Its real size, not its forecast, counts: one that no longer fits is a miss, and its bytes go.
  TFileFacts Facts;
  std::int64_t LineBound = 0;
  const auto Real = static_cast<std::int64_t>(Out.Bytes.size());
  if (!Admit(Copy.Index, Path, Facts, LineBound, Real)) return false;
  Copy.Size = Real;
  TFileFacts Source;
  Copy.ModifiedNs = GetEntryFacts(Path, Source) == WinError::Success ? Source.ModifiedNs : 0;
  FIn.Copier.SetProducedBytes(std::make_shared<const std::vector<unsigned char>>(std::move(Out.Bytes)));
  struct TPlainAgain {
    TcopyFile& Copier;
    ~TPlainAgain() { Copier.SetProducedBytes(nullptr); }
  } PlainAgain{FIn.Copier};
  return CopyPicked(std::move(Copy), Path);
}

void TFillLander::LandConversions() {
  while (!FState.Converting.empty() && !FEvents.Stopped() && !FGone.Latched() && !FState.RootFull)
    LandOldestConversion();
  if (!FState.Converting.empty()) DropConversions();
}

void TFillLander::DropConversions() {
  if (!FConvert) return;
  FConvert->Ahead().Stop();
  while (!FState.Converting.empty()) {
    FConvert->Ahead().Take(FState.Converting.front().Ticket);
    ReleaseWaiting(FState.Converting.front().Copy);
    FState.Converting.pop_front();
  }
}

// The history of one fill: from the search's candidates and the target's history to the record of
// what this fill landed, appended as it lands.
#include "fill/FreshPicks.h"

#include <algorithm>

namespace {

// A line of Path at worst: each byte escaped as "\xHH", with the widest kind, round, size and time.
std::int64_t LineBytesAtMost(std::size_t PathBytes) {
  return static_cast<std::int64_t>(4 * PathBytes) + 72;
}

std::int64_t Seconds(std::int64_t Ns) {
  // Rounded down, as the search's times are.
  return Ns >= 0 ? Ns / 1000000000 : -((-Ns + 999999999) / 1000000000);
}

} // namespace

std::int64_t LandingLinesBound(const std::string& Path) {
  // The copy's name comes from the source's, with a folder, a play number and " (N)" at most 32 more.
  return LineBytesAtMost(Path.size()) + LineBytesAtMost(Path.size() + 32);
}

std::int64_t PlaylistLineBound(const std::string& Name) {
  return LineBytesAtMost(Name.size());
}

void TFreshPicks::Begin(const std::string& Directory) {
  FRoots = CollectionRoots(Directory);
  FSources.clear();
  FSizes.clear();
  FRead = THistoryRead();
  FRotation = TFreshRotation();
  FAppender = THistoryAppender();
  FLines.clear();
  FFailed.clear();
  FLanded.clear();
  FStart = THistory();
  FLandedCount = 0;
  FStartBytes = 0;
  FBytes = 0;
  FPending = 0;
}

void TFreshPicks::Add(const std::string& Path, std::int64_t Size, std::uint64_t LastWriteTime) {
  FSources.push_back({CollectionPath(Path, FRoots), Size, UnixSeconds(LastWriteTime)});
  FSizes.push_back(Size);
}

void TFreshPicks::Read(const TTargetRoot& Root, bool SetAside) {
  FRead = ReadHistory(Root, SetAside);
}

void TFreshPicks::Start(std::int64_t Largest, const std::vector<int>& LeftOut) {
  // Without fresh picks there are no candidates to leave out: the history keeps the record alone.
  FRotation =
      TFreshRotation(FSources, FRead.History, Largest, FSources.empty() ? std::vector<int>() : LeftOut);
  FLanded.assign(FSources.size(), 0);
  FStart = FRotation.Next(FRead.History, {});
  FStartBytes = static_cast<std::int64_t>(HistoryText(FStart).size());
  FBytes = FStartBytes;
  FPending = 0;
}

void TFreshPicks::Start(const TTargetRoot& Root, bool DryRun, std::int64_t Largest,
                        const std::vector<int>& LeftOut) {
  Read(Root, !DryRun);
  Start(Largest, LeftOut);
}

const THistoryLine* TFreshPicks::RecordedPlaylist() const {
  const auto& Lines = FRead.History.Lines;
  const auto Found = std::find_if(Lines.rbegin(), Lines.rend(),
                                  [](const THistoryLine& L) { return L.Kind == THistoryKind::Playlist; });
  return Found == Lines.rend() ? nullptr : &*Found;
}

std::int64_t TFreshPicks::SearchedModifiedNs(int Index) const {
  return FSources.at(static_cast<std::size_t>(Index)).Modified * 1000000000;
}

TSysError TFreshPicks::BeginRecord(const TTargetRoot& Held, const std::string& Root,
                                   const std::string& Temporary,
                                   const std::function<bool(const THistoryLine&)>& Kept,
                                   const std::string& Playlist) {
  for (const THistoryLine& Line : FRead.History.Lines)
    if (Line.OnTarget() && Kept(Line)) FStart.Lines.push_back(Line);
  FStartBytes = static_cast<std::int64_t>(HistoryText(FStart).size());
  FBytes = FStartBytes + (Playlist.empty() ? 0 : PlaylistLineBound(Playlist));
  return FAppender.Begin(Held, Root, Temporary, FStart);
}

void TFreshPicks::Keep(const THistoryLine& Line) {
  FLines.push_back(Line);
  FAppender.Add(Line);
  FBytes += static_cast<std::int64_t>(HistoryLineText(Line).size()) + 1;
}

TSysError TFreshPicks::Intended(const THistoryLine& Copy) {
  Keep(Copy);
  return FAppender.Flush();
}

void TFreshPicks::Landed(int Index, std::int64_t Size, std::int64_t ModifiedNs, const THistoryLine& Copy,
                         std::int64_t Bound, bool Recorded) {
  FPending -= Bound;
  ++FLandedCount;
  // A landing outside the round adds no source line: the round knows it already.
  if (Index >= 0 && Index < static_cast<int>(FSources.size())) {
    FLanded[static_cast<std::size_t>(Index)] = 1;
    if (FRotation.Fresh(Index)) Keep(FRotation.Landing(Index, Size, Seconds(ModifiedNs)));
  }
  if (!Recorded) Keep(Copy);
}

void TFreshPicks::Failed(int Index) {
  if (Index < 0 || Index >= static_cast<int>(FSources.size()) || !FRotation.Fresh(Index)) return;
  if (std::find(FFailed.begin(), FFailed.end(), Index) != FFailed.end()) return;
  FFailed.push_back(Index);
  // Its line's room, held from now on: written at the end, unless it lands after all.
  FBytes += LineBytesAtMost(FSources[static_cast<std::size_t>(Index)].Path.size());
}

void TFreshPicks::PlaylistWritten(const THistoryLine& Playlist) {
  Keep(Playlist);
}

TSysError TFreshPicks::FlushRecord() {
  return FAppender.Flush();
}

TSysError TFreshPicks::EndRecord() {
  for (const int Index : FFailed)
    if (FLanded[static_cast<std::size_t>(Index)] == 0) Keep(FRotation.Tried(Index));
  FFailed.clear();
  return FAppender.Close();
}

TSysError TFreshPicks::Write(const std::string& Root, const std::string& Temporary) const {
  THistory Whole = FStart;
  Whole.Lines.insert(Whole.Lines.end(), FLines.begin(), FLines.end());
  for (const int Index : FFailed)
    if (FLanded[static_cast<std::size_t>(Index)] == 0) Whole.Lines.push_back(FRotation.Tried(Index));
  return WriteHistory(Root, Temporary, Whole);
}

// Fresh picks for one fill: from the search's candidates and the target's history to the history
// written after the copies.
#include "fill/FreshPicks.h"

namespace {

// Room for a line of Path: the path escaped at worst, with the widest round, size and time.
std::int64_t LineBytesAtMost(const std::string& Path) {
  return static_cast<std::int64_t>(2 * Path.size()) + 64;
}

} // namespace

void TFreshPicks::Begin(const std::string& Directory) {
  FRoots = CollectionRoots(Directory);
  FSources.clear();
  FSizes.clear();
  FLanded.clear();
  FRead = THistoryRead();
  FRotation = TFreshRotation();
  FBytes = 0;
  FPending = 0;
}

void TFreshPicks::Add(const std::string& Path, std::int64_t Size, std::uint64_t LastWriteTime) {
  FSources.push_back({CollectionPath(Path, FRoots), Size, UnixSeconds(LastWriteTime)});
  FSizes.push_back(Size);
}

void TFreshPicks::Start(const TTargetRoot& Root, bool DryRun, std::int64_t Largest,
                        const std::vector<int>& LeftOut) {
  FRead = ReadHistory(Root, !DryRun);
  FRotation = TFreshRotation(FSources, FRead.History, Largest, LeftOut);
  FLanded.clear();
  FPending = 0;
  FBytes = static_cast<std::int64_t>(HistoryText(FRotation.Next(FRead.History, {})).size());
}

std::int64_t TFreshPicks::SearchedModifiedNs(int Index) const {
  return FSources.at(static_cast<std::size_t>(Index)).Modified * 1000000000;
}

std::int64_t TFreshPicks::BytesWith(int Index) const {
  return FBytes + FPending + LineBytesAtMost(FSources.at(static_cast<std::size_t>(Index)).Path);
}

void TFreshPicks::Picked(int Index) {
  FPending += LineBytesAtMost(FSources.at(static_cast<std::size_t>(Index)).Path);
}

void TFreshPicks::Dropped(int Index) {
  FPending -= LineBytesAtMost(FSources.at(static_cast<std::size_t>(Index)).Path);
}

void TFreshPicks::Landed(int Index, std::int64_t Size, std::int64_t ModifiedNs) {
  // Rounded down, as the search's times are.
  const std::int64_t Seconds =
      ModifiedNs >= 0 ? ModifiedNs / 1000000000 : -((-ModifiedNs + 999999999) / 1000000000);
  FPending -= LineBytesAtMost(FSources.at(static_cast<std::size_t>(Index)).Path);
  FLanded.push_back(FRotation.Landing(Index, Size, Seconds));
  FBytes += static_cast<std::int64_t>(HistoryLineText(FLanded.back()).size()) + 1;
}

TOSError TFreshPicks::Write(const std::string& Root, const std::string& Temporary) const {
  return WriteHistory(Root, Temporary, FRotation.Next(FRead.History, FLanded));
}

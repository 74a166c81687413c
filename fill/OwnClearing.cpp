// The record of a fill's own files, and the compare of a file with its record.
#include "fill/OwnClearing.h"

#include "platform/Types.h"

// Decides whether a file on the target is still the one a fill recorded, and words what the
// clearing reports. TRecordedCopies finds the history line for a path, and SameAsRecorded compares
// that line with the file's size and write time. The remaining functions only build text.
const char* DeletionReasonText(TDeletionReason Reason) {
  switch (Reason) {
  case TDeletionReason::Pattern:
    return "pattern";
  case TDeletionReason::RecordedCopy:
    return "recorded copy";
  case TDeletionReason::RecordedPlaylist:
    return "recorded playlist";
  case TDeletionReason::Temporary:
    return "temporary file";
  }
  return "pattern";
}

// Times before 1970 are rounded down too: -1 ns becomes second -1, where plain division would give
// 0.
bool SameAsRecorded(const THistoryLine& Line, std::int64_t Size, std::int64_t ModifiedNs, bool FatFamily) {
  if (Size != Line.Size) return false;
  // Rounded down to the second, as the record is.
  const std::int64_t Seconds =
      ModifiedNs >= 0 ? ModifiedNs / 1000000000 : -((-ModifiedNs + 999999999) / 1000000000);
  const std::int64_t Apart = Seconds - Line.Modified;
  constexpr std::int64_t kWithin = 2;
  constexpr std::int64_t kHour = 3600;
  constexpr std::int64_t kMostHours = 26; // UTC-12 to UTC+14
  if (Apart >= -kWithin && Apart <= kWithin) return true;
  // Elsewhere than on the FAT family a shift by whole hours counts as a change.
  if (!FatFamily) return false;
  // The nearest whole hour, and what is left beside it.
  const std::int64_t Hours = (Apart >= 0 ? Apart + kHour / 2 : Apart - kHour / 2) / kHour;
  // Rounding to the nearest hour lets Left fall on either side: 7199 seconds apart gives 2 hours
  // and -1 left, which matches, whereas cutting down to 1 hour would leave 3599.
  const std::int64_t Left = Apart - Hours * kHour;
  return Hours >= -kMostHours && Hours <= kMostHours && Left >= -kWithin && Left <= kWithin;
}

// The map points into History->Lines, so the history must outlive this object and its lines must
// not move. Without a history the map is empty and Find gives nullptr for every path.
TRecordedCopies::TRecordedCopies(const THistory* History) {
  if (History == nullptr) return;
  for (const THistoryLine& Line : History->Lines)
    if (Line.Kind == THistoryKind::Copy) FByPath[Line.Path] = &Line;
}

const THistoryLine* TRecordedCopies::Find(const std::string& Path) const {
  const auto Found = FByPath.find(Path);
  return Found == FByPath.end() ? nullptr : Found->second;
}

std::string PlaylistInTheWayText(const std::string& HostPath, const std::string& Playlist,
                                 const std::string& SettingsName) {
  return Format("The file %s is on the target and no fill recorded it: Clear=own keeps it, and the setting "
                "Playlist=\"%s\" in %s would write over it; move it, or set Clear=all. Nothing was deleted.",
                HostPath.c_str(), Playlist.c_str(), SettingsName.c_str());
}

std::string ChangedCopyText(const std::string& HostPath) {
  return Format("%s changed since a fill copied it: Clear=own keeps it as yours.", HostPath.c_str());
}

std::string KeptFilesText(int Files, std::int64_t Bytes) {
  // With no files kept there is nothing to tell, and callers get an empty text instead of a line
  // about 0 files.
  if (Files == 0) return "";
  return Format(
      "Clear=own keeps %d files of the extensions, %.1f MiB, that no fill recorded; Clear=all would "
      "delete them.",
      Files, static_cast<double>(Bytes) / 1048576.0);
}

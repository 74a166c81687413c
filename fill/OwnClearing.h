// Clear=own: which files the history records as a fill's own, and whether each is still as recorded.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "fill/FreshHistory.h"

// Why the clearing deletes a file.
enum class TDeletionReason : std::uint8_t {
  Pattern,          // a file of the extensions (Clear=all), or the settings' playlist by its name
  RecordedCopy,     // a copy the history records, still as recorded (Clear=own)
  RecordedPlaylist, // the playlist the history records, still as recorded
  Temporary,        // a temporary file a fill left (".trovamel-*.part")
};
// "recorded copy": the reason in a dry run's list, and in --json with "-" for the blanks.
const char* DeletionReasonText(TDeletionReason Reason);

// A file of Size and last write ModifiedNs (ns since 1970) is the one Line records: the same size and
// a write time within 2 seconds of the record's. On the FAT family also across whole-hour shifts (up
// to 26 hours either way): FAT keeps local time, so a change of time zone or of daylight saving moves
// every time it gives by hours.
bool SameAsRecorded(const THistoryLine& Line, std::int64_t Size, std::int64_t ModifiedNs, bool FatFamily);

// The copies a history records, by their path below the target folder; a copy recorded twice counts
// by its last line.
class TRecordedCopies {
public:
  explicit TRecordedCopies(const THistory* History = nullptr);
  // Its line, or nullptr when no fill recorded a copy at Path.
  const THistoryLine* Find(const std::string& Path) const;

private:
  std::unordered_map<std::string, const THistoryLine*> FByPath;
};

// The refusal of a fill whose playlist would take the name of HostPath, a file no fill recorded.
std::string PlaylistInTheWayText(const std::string& HostPath, const std::string& Playlist,
                                 const std::string& SettingsName);
// The warning of a recorded copy at HostPath changed since it landed.
std::string ChangedCopyText(const std::string& HostPath);
// What Clear=own kept that Clear=all would delete: "" when it kept nothing.
std::string KeptFilesText(int Files, std::int64_t Bytes);

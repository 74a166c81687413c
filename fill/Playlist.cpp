// The playlist's text, line by line as copies land.
#include "fill/Playlist.h"

#include "fill/TargetRules.h"

// Builds the playlist in memory, starting from its header, with one entry added per landed copy.
// LineFor only words an entry, so its size can be known before Add appends it.
TPlaylist::TPlaylist(char Separator) : FSeparator(Separator), FText("#EXTM3U\r\n") {}

std::string TPlaylist::LineFor(const std::string& Folder, const std::string& Name,
                               const std::string& Info) const {
  return Info + (Folder.empty() ? Name + "\r\n" : Folder + FSeparator + Name + "\r\n");
}

void TPlaylist::Add(const std::string& Folder, const std::string& Name, const std::string& Info) {
  FText += LineFor(Folder, Name, Info);
  ++FLines;
}

std::string ExtInfLine(std::int64_t DurationMs, const std::string& Artist, const std::string& Title) {
  std::string Shown = Artist.empty() || Title.empty() ? Artist + Title : Artist + " - " + Title;
  // A line end left in a tag would split the entry, and players would take the rest for a path.
  for (char& C : Shown)
    if (C == '\r' || C == '\n') C = ' ';
  // Rounded to the nearest second: 214500 ms gives 215.
  const std::int64_t Seconds = DurationMs < 0 ? -1 : (DurationMs + 500) / 1000;
  return "#EXTINF:" + std::to_string(Seconds) + "," + Shown + "\r\n";
}

char PlaylistSeparator(const std::string& FileSystemType) {
  return IsFatFamily(FileSystemType) ? '\\' : '/';
}

// The playlist's text, line by line as copies land.
#include "fill/Playlist.h"

#include "fill/TargetRules.h"

// Builds the playlist in memory from its header on, so Bytes counts that header before any copy
// lands. Add appends exactly what LineFor returns, which lets a line be measured beforehand.
TPlaylist::TPlaylist(char Separator) : FSeparator(Separator), FText("#EXTM3U\r\n") {}

std::string TPlaylist::LineFor(const std::string& Folder, const std::string& Name) const {
  return Folder.empty() ? Name + "\r\n" : Folder + FSeparator + Name + "\r\n";
}

void TPlaylist::Add(const std::string& Folder, const std::string& Name) {
  FText += LineFor(Folder, Name);
  ++FLines;
}

char PlaylistSeparator(const std::string& FileSystemType) {
  return IsFatFamily(FileSystemType) ? '\\' : '/';
}

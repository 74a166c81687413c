// The playlist a fill writes in the target's root for players: "#EXTM3U", then one line per copy
// in play order, its path from the root; UTF-8 without a byte-order mark, CRLF line ends.
#pragma once

#include <cstdint>
#include <string>

class TPlaylist {
public:
  // Separator goes between a folder and a name: PlaylistSeparator of the target.
  explicit TPlaylist(char Separator = '/');

  // The line for a copy landed in Folder ("" for the root) as Name, its CRLF included.
  std::string LineFor(const std::string& Folder, const std::string& Name) const;
  // Adds that line, after those already added.
  void Add(const std::string& Folder, const std::string& Name);

  const std::string& Text() const { return FText; }
  // What the file takes on the medium before its clusters: the bytes of Text().
  std::int64_t Bytes() const { return static_cast<std::int64_t>(FText.size()); }
  int Lines() const { return FLines; }

private:
  char FSeparator;
  std::string FText;
  int FLines = 0;
};

// "\" on the FAT family, whose players expect the Windows convention; "/" elsewhere.
char PlaylistSeparator(const std::string& FileSystemType);

// The playlist a fill writes in the target's root for players: "#EXTM3U", then one line per copy
// in play order, its path from the root; UTF-8 without a byte-order mark, CRLF line ends.
#pragma once

#include <cstdint>
#include <string>

class TPlaylist {
public:
  // Separator goes between a folder and a name: PlaylistSeparator of the target.
  explicit TPlaylist(char Separator = '/');

  // The line for a copy landed in Folder ("" for the root) as Name, its CRLF included, after its
  // Info line (ExtInfLine) where it has one.
  std::string LineFor(const std::string& Folder, const std::string& Name, const std::string& Info = "") const;
  // Adds that line, after those already added.
  void Add(const std::string& Folder, const std::string& Name, const std::string& Info = "");

  const std::string& Text() const { return FText; }
  // What the file takes on the medium before its clusters: the bytes of Text().
  std::int64_t Bytes() const { return static_cast<std::int64_t>(FText.size()); }
  int Lines() const { return FLines; }
  // Back to what it was at Bytes() == Bytes and Lines() == Lines: the lines added since go.
  void CutTo(std::int64_t Bytes, int Lines) {
    FText.resize(static_cast<std::size_t>(Bytes));
    FLines = Lines;
  }

private:
  char FSeparator;
  std::string FText;
  int FLines = 0;
};

// "#EXTINF:215,Artist - Title\r\n": a track's playing time in whole seconds (-1 when unknown) and
// what players show for it, a line end inside a tag made a blank.
std::string ExtInfLine(std::int64_t DurationMs, const std::string& Artist, const std::string& Title);

// "\" on the FAT family, whose players expect the Windows convention; "/" elsewhere.
char PlaylistSeparator(const std::string& FileSystemType);

// The target's free room as a landing counts it down, and what the fill holds of it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/Volumes.h"

// The room in whole clusters: each copy's from its pick until it fails, the playlist's (its bytes so
// far and a line's bound for each copy on its way), the folders the fill makes. Where the file system
// tells no room, nothing is counted and everything fits.
class TRoomLedger {
public:
  TRoomLedger() = default;
  // Room as read, less Reserve: what the settings keep free is never the landing's.
  TRoomLedger(const TFreeSpace& Room, std::int64_t Reserve);

  bool Known() const { return FRoom.Known; }
  std::int64_t Cluster() const { return FRoom.Cluster; }
  // The room of the file system that holds Root, read again (once the history is written there).
  void ReadAgain(const std::string& Root);
  // Limit, or the room left where that is less.
  std::int64_t Largest(std::int64_t Limit) const;
  // Less than a cluster left: the medium, not a folder, is full.
  bool Full() const { return FRoom.Known && FRoom.Bytes < FRoom.Cluster; }
  // A copy of Size whose playlist line may take LineBound fits, with More taken besides.
  bool Fits(std::int64_t Size, std::int64_t LineBound, std::int64_t More) const;
  // What a file growing from From bytes to To takes more; 0 where the room is not known.
  std::int64_t Growth(std::int64_t From, std::int64_t To) const;

  // A copy picked: its clusters and its playlist line's bound held.
  void HoldCopy(std::int64_t Size, std::int64_t LineBound);
  // A copy that failed: both given back.
  void FreeCopy(std::int64_t Size, std::int64_t LineBound);
  // A copy landed: its playlist line takes Line bytes in place of its bound.
  void LineLanded(std::int64_t LineBound, std::int64_t Line);
  // The playlist's first line, held from the start.
  void HoldPlaylist(std::int64_t Bytes) { Take(HoldPlaylistBytes(Bytes)); }
  // Count folders made, a cluster each.
  void HoldFolders(int Count) { Take(Count * FRoom.Cluster); }

private:
  // The clusters that holding Delta bytes more of the playlist (fewer, when negative) adds.
  std::int64_t PlaylistRoomFor(std::int64_t Delta) const;
  std::int64_t HoldPlaylistBytes(std::int64_t Delta);
  void Take(std::int64_t Bytes) {
    if (FRoom.Known) FRoom.Bytes -= Bytes;
  }

  TFreeSpace FRoom;
  std::int64_t FPlaylistHeld = 0; // the playlist's bytes so far, and the bounds of the lines on their way
};

// The target's free room as a landing counts it down, and what the fill holds of it.
#include "fill/RoomLedger.h"

#include <algorithm>

#include "fill/Clusters.h"

// Keeps a running count of the bytes left on the target. Holds and releases go through Take, and
// the playlist's share is worked out from FPlaylistHeld, its running length. A release must
// therefore name the same size and bound as its hold.
TRoomLedger::TRoomLedger(const TFreeSpace& Room, std::int64_t Reserve) : FRoom(Room) {
  Take(Reserve);
}

void TRoomLedger::ReadAgain(const std::string& Root) {
  if (FRoom.Known) FRoom = FreeSpaceOf(Root);
}

std::int64_t TRoomLedger::Largest(std::int64_t Limit) const {
  return FRoom.Known ? std::min(Limit, FRoom.Bytes) : Limit;
}

bool TRoomLedger::Fits(std::int64_t Size, std::int64_t LineBound, std::int64_t More) const {
  return !FRoom.Known || ClustersOf(FRoom, Size) + More + PlaylistRoomFor(LineBound) <= FRoom.Bytes;
}

std::int64_t TRoomLedger::Growth(std::int64_t From, std::int64_t To) const {
  return FRoom.Known ? ClustersOf(FRoom, To) - ClustersOf(FRoom, From) : 0;
}

void TRoomLedger::HoldCopy(std::int64_t Size, std::int64_t LineBound) {
  Take(ClustersOf(FRoom, Size) + HoldPlaylistBytes(LineBound));
}

void TRoomLedger::FreeCopy(std::int64_t Size, std::int64_t LineBound) {
  // HoldPlaylistBytes returns zero or less for a negative Delta, so subtracting it adds the
  // playlist's clusters to those given back.
  Take(-(ClustersOf(FRoom, Size) - HoldPlaylistBytes(-LineBound)));
}

void TRoomLedger::LineLanded(std::int64_t LineBound, std::int64_t Line) {
  Take(HoldPlaylistBytes(Line - LineBound));
}

std::int64_t TRoomLedger::PlaylistRoomFor(std::int64_t Delta) const {
  // With 4096-byte clusters and 4000 bytes held, 200 more cost 4096; the next 100 cost 0.
  return ClustersOf(FPlaylistHeld + Delta, FRoom.Cluster) - ClustersOf(FPlaylistHeld, FRoom.Cluster);
}

std::int64_t TRoomLedger::HoldPlaylistBytes(std::int64_t Delta) {
  // Measured before FPlaylistHeld moves, since the cost depends on the old length.
  const std::int64_t Room = PlaylistRoomFor(Delta);
  FPlaylistHeld += Delta;
  return Room;
}

// The room a file takes on a medium: whole clusters.
#pragma once

#include <cstdint>

#include "platform/Volumes.h"

// Bytes rounded up to whole clusters of Cluster bytes; 0 for none (or fewer), and a cluster below one
// byte counts as one.
std::int64_t ClustersOf(std::int64_t Bytes, std::int64_t Cluster);
// The same with this free-space report's cluster.
inline std::int64_t ClustersOf(const TFreeSpace& Room, std::int64_t Bytes) {
  return ClustersOf(Bytes, Room.Cluster);
}

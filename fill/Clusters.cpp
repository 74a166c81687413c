// The room a file takes on a medium: whole clusters.
#include "fill/Clusters.h"

std::int64_t ClustersOf(std::int64_t Bytes, std::int64_t Cluster) {
  if (Bytes <= 0) return 0;
  if (Cluster < 1) Cluster = 1;
  return (Bytes + Cluster - 1) / Cluster * Cluster;
}

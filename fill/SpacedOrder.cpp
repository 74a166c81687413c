// The spaced play order: always the group with the most items left, unless it was the last placed.
#include "fill/SpacedOrder.h"

#include <cstddef>
#include <deque>
#include <map>

std::vector<int> SpacedOrder(const std::vector<int>& Groups) {
  // Each group's items in the given order, the groups in the order first met.
  std::map<int, int> Rank;
  std::vector<std::deque<int>> Left;
  for (std::size_t I = 0; I < Groups.size(); ++I) {
    const auto [At, New] = Rank.emplace(Groups[I], static_cast<int>(Left.size()));
    if (New) Left.emplace_back();
    Left[static_cast<std::size_t>(At->second)].push_back(static_cast<int>(I));
  }
  std::vector<int> Order;
  Order.reserve(Groups.size());
  std::size_t Last = Left.size();
  while (Order.size() < Groups.size()) {
    // The fullest group other than the last; the last itself only when no other has items left.
    std::size_t Best = Left.size();
    for (std::size_t G = 0; G < Left.size(); ++G)
      if (G != Last && !Left[G].empty() && (Best == Left.size() || Left[G].size() > Left[Best].size()))
        Best = G;
    if (Best == Left.size()) Best = Last;
    Order.push_back(Left[Best].front());
    Left[Best].pop_front();
    Last = Best;
  }
  return Order;
}

int SameNeighbours(const std::vector<int>& Groups, const std::vector<int>& Order) {
  int Count = 0;
  for (std::size_t I = 1; I < Order.size(); ++I)
    Count += Groups[static_cast<std::size_t>(Order[I - 1])] == Groups[static_cast<std::size_t>(Order[I])];
  return Count;
}

// A play order that keeps one artist's plays apart.
#pragma once

#include <vector>

// An order of the items 0 .. Groups.size() - 1 (Groups[I] is item I's artist, as a group number)
// with the fewest neighbours of one group that any order allows. Each next item is of the group with
// the most items left other than the last one placed, the group met first in the given order winning
// a tie, and within a group the items keep their given order: the same items give the same order.
std::vector<int> SpacedOrder(const std::vector<int>& Groups);

// The neighbours of one group in Order.
int SameNeighbours(const std::vector<int>& Groups, const std::vector<int>& Order);

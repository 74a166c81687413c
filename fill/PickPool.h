// The candidates a fill may still pick from: all of them, and with fresh picks those new to the round.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <set>
#include <vector>

// Indices in a vector that a random slot is drawn from. Removing one moves the last into its slot;
// one given back goes to the end: the order of draws for a seed depends on nothing else.
class TSlotSet {
public:
  std::size_t Size() const { return FSlots.size(); }
  bool Empty() const { return FSlots.empty(); }
  int At(std::size_t Slot) const { return FSlots[Slot]; }
  bool Contains(int Index) const {
    const auto I = static_cast<std::size_t>(Index);
    return I < FSlotOf.size() && FSlotOf[I] >= 0;
  }
  void Add(int Index) {
    if (Contains(Index)) return;
    const auto I = static_cast<std::size_t>(Index);
    if (I >= FSlotOf.size()) FSlotOf.resize(I + 1, -1);
    FSlotOf[I] = static_cast<std::ptrdiff_t>(FSlots.size());
    FSlots.push_back(Index);
  }
  void Remove(int Index) {
    if (!Contains(Index)) return;
    const auto Slot = static_cast<std::size_t>(FSlotOf[static_cast<std::size_t>(Index)]);
    FSlots[Slot] = FSlots.back();
    FSlotOf[static_cast<std::size_t>(FSlots[Slot])] = static_cast<std::ptrdiff_t>(Slot);
    FSlots.pop_back();
    FSlotOf[static_cast<std::size_t>(Index)] = -1;
  }

private:
  std::vector<int> FSlots;
  std::vector<std::ptrdiff_t> FSlotOf; // -1 for an index not in the set
};

// Candidate indices a pick is drawn from: uniformly, or once grouped (by artist), a group with equal
// chance and then one of its indices.
class TPickPool {
public:
  TPickPool() = default;
  // The indices 0 .. Count - 1, in order.
  explicit TPickPool(int Count) {
    for (int I = 0; I < Count; ++I)
      Add(I);
  }
  std::size_t Size() const { return FAll.Size(); }
  bool Empty() const { return FAll.Empty(); }
  int At(std::size_t Slot) const { return FAll.At(Slot); }
  bool Contains(int Index) const { return FAll.Contains(Index); }
  void Add(int Index) {
    if (Contains(Index)) return;
    FAll.Add(Index);
    if (FGroupOf) AddToGroup(Index);
  }
  void Remove(int Index) {
    if (!Contains(Index)) return;
    FAll.Remove(Index);
    if (FGroupOf) RemoveFromGroup(Index);
  }
  // GroupOf gives each index its group (0, 1, ...), for every index the pool may hold.
  void SetGroups(std::shared_ptr<const std::vector<int>> GroupOf) {
    FGroupOf = std::move(GroupOf);
    FGroups = TSlotSet();
    FMembers.clear();
    for (std::size_t Slot = 0; Slot < FAll.Size(); ++Slot)
      AddToGroup(FAll.At(Slot));
  }
  // One index, drawn with Random; the pool must not be empty.
  template <typename TRandom> int Draw(TRandom& Random) const {
    if (!FGroupOf) return At(std::uniform_int_distribution<std::size_t>(0, Size() - 1)(Random));
    const TSlotSet& Group = FMembers[static_cast<std::size_t>(
        FGroups.At(std::uniform_int_distribution<std::size_t>(0, FGroups.Size() - 1)(Random)))];
    return Group.At(std::uniform_int_distribution<std::size_t>(0, Group.Size() - 1)(Random));
  }

private:
  void AddToGroup(int Index) {
    const int Group = (*FGroupOf)[static_cast<std::size_t>(Index)];
    if (static_cast<std::size_t>(Group) >= FMembers.size())
      FMembers.resize(static_cast<std::size_t>(Group) + 1);
    FMembers[static_cast<std::size_t>(Group)].Add(Index);
    FGroups.Add(Group);
  }
  void RemoveFromGroup(int Index) {
    const int Group = (*FGroupOf)[static_cast<std::size_t>(Index)];
    TSlotSet& Members = FMembers[static_cast<std::size_t>(Group)];
    Members.Remove(Index);
    if (Members.Empty()) FGroups.Remove(Group);
  }

  TSlotSet FAll;
  std::shared_ptr<const std::vector<int>> FGroupOf; // none: every index drawn with equal chance
  TSlotSet FGroups;                                 // the groups with an index in the pool
  std::vector<TSlotSet> FMembers;                   // each group's indices in the pool
};

// Every candidate, and when fresh picks are on, the fresh ones with their sizes: the fill draws from
// the fresh pool while one of them may still fit, else from all of them.
class TPickPools {
public:
  explicit TPickPools(int Count) : FAll(Count) {}
  // Fresh picks: Sizes are the candidates' sizes as the search found them, Fresh tells which are new.
  template <typename IsFresh> void SetFresh(const std::vector<std::int64_t>& Sizes, IsFresh Fresh) {
    FSizes = Sizes;
    FFreshOn = true;
    for (int I = 0; I < static_cast<int>(Sizes.size()); ++I)
      if (FAll.Contains(I) && Fresh(I)) {
        FFresh.Add(I);
        FFreshSizes.insert(Sizes[static_cast<std::size_t>(I)]);
      }
  }
  bool Empty() const { return FAll.Empty(); }
  // Draws take a group with equal chance, then one of its candidates (GroupOf: each one's group).
  void SetGroups(const std::vector<int>& GroupOf) {
    const auto Shared = std::make_shared<const std::vector<int>>(GroupOf);
    FAll.SetGroups(Shared);
    FFresh.SetGroups(Shared);
  }
  // The pool to draw from when the largest size that fits now is Largest.
  const TPickPool& DrawFrom(std::int64_t Largest) const {
    return FFreshOn && !FFreshSizes.empty() && *FFreshSizes.begin() <= Largest ? FFresh : FAll;
  }
  // The candidate leaves both pools (copied, or never to be tried again).
  void Leave(int Index) {
    FAll.Remove(Index);
    if (FFresh.Contains(Index)) {
      FFresh.Remove(Index);
      FFreshSizes.erase(FFreshSizes.find(FSizes[static_cast<std::size_t>(Index)]));
    }
  }
  // A candidate whose copy failed may be picked again, fresh again when it was.
  void Return(int Index, bool Fresh) {
    FAll.Add(Index);
    if (FFreshOn && Fresh && !FFresh.Contains(Index)) {
      FFresh.Add(Index);
      FFreshSizes.insert(FSizes[static_cast<std::size_t>(Index)]);
    }
  }

private:
  TPickPool FAll, FFresh;
  bool FFreshOn = false;
  std::vector<std::int64_t> FSizes;
  std::multiset<std::int64_t> FFreshSizes;
};

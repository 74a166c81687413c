// What Pick=album, Balance=artist and Spacing=artist make of the candidates for the landing: the unit
// each pick lands (a file, or its whole album in play order), the artist each unit counts for, and
// which albums can never land under the budget.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "fill/AlbumGroups.h"
#include "fill/CandidateList.h"

class TCandidateTags;

class TMusicPicks {
public:
  // Every file its own unit, drawn with equal chance, landed in the order picked.
  TMusicPicks() = default;
  // BytesOf, where given, is what candidate I takes on the target (a conversion's MP3), in place of
  // its own size.
  TMusicPicks(const TCandidateList& Candidates, const TCandidateTags* Tags, bool Albums, bool Balance,
              bool Spacing, const std::function<std::int64_t(int I)>& BytesOf = {});

  bool Albums() const { return FAlbums; }
  bool Balance() const { return FBalance; }
  bool Spacing() const { return FSpacing; }
  // The candidate that stands for Index's unit in the pools: its album's first in play order, else
  // itself.
  int UnitOf(int Index) const;
  // The candidates of Unit's album in play order (Albums() only).
  const std::vector<int>& Members(int Unit) const;
  // The artist of Index's unit, as a group number (its album's first file's with Albums()).
  int ArtistOf(int Index) const { return FArtistOf[static_cast<std::size_t>(UnitOf(Index))]; }
  // ArtistOf for every candidate, for the balanced pools.
  std::vector<int> Artists() const;
  // The bytes of Unit's files as the search found them.
  std::int64_t UnitBytes(int Unit) const { return FBytes[static_cast<std::size_t>(UnitOf(Unit))]; }
  // LeftOut with every file of each album that one of them is in, and of each album of Budget bytes
  // or more or longer than DurationMs (0: no such budget), which never lands; in index order, each once.
  std::vector<int> WholeAlbumsOf(const std::vector<int>& LeftOut, std::int64_t Budget,
                                 std::int64_t DurationMs = 0) const;

private:
  bool FAlbums = false, FBalance = false, FSpacing = false;
  TAlbums FGroups;
  std::vector<int> FArtistOf;       // by candidate: its own artist's group
  std::vector<std::int64_t> FBytes; // by unit's candidate: the unit's bytes
  std::vector<std::int64_t> FMs;    // the same for its playing time, where the tags tell it
};

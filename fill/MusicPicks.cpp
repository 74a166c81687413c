// The landing's units and artists, from the albums the tags make.
#include "fill/MusicPicks.h"

#include <algorithm>
#include <string>

#include "fill/TagPass.h"

TMusicPicks::TMusicPicks(const TCandidateList& Candidates, const TCandidateTags* Tags, bool Albums,
                         bool Balance, bool Spacing, const std::function<std::int64_t(int I)>& BytesOf)
    : FAlbums(Albums), FBalance(Balance), FSpacing(Spacing) {
  const auto Size = [&](int I) {
    // A negative size counts as 0, so it cannot lower an album's sum.
    return std::max<std::int64_t>(BytesOf ? BytesOf(I) : Candidates.Size(I), 0);
  };
  const std::vector<TTrackFacts> Facts = TrackFactsOf(Candidates, Tags);
  std::vector<std::string> Keys;
  Keys.reserve(Facts.size());
  for (const TTrackFacts& F : Facts)
    Keys.push_back(ArtistKey(F));
  FArtistOf = GroupNumbers(Keys);
  FBytes.resize(Facts.size());
  for (int I = 0; I < Candidates.Count(); ++I)
    FBytes[static_cast<std::size_t>(I)] = Size(I);
  // Without albums FGroups and FMs stay empty, so Members must not be called then; UnitOf returns
  // before it would.
  if (!FAlbums) return;
  FGroups = GroupAlbums(Facts);
  FMs.resize(Facts.size());
  for (const std::vector<int>& Album : FGroups.Members) {
    std::int64_t Bytes = 0, Ms = 0;
    for (const int I : Album) {
      Bytes += Size(I);
      // A track of unknown length adds 0, so the album's sum may be less than its real length.
      if (Tags && Tags->Known(I)) Ms += Tags->Tags(I).DurationMs.value_or(0);
    }
    // The first member's slot now holds the whole album's bytes, the others keep their own: sizes
    // 5, 3 and 4 become 12, 3 and 4.
    FBytes[static_cast<std::size_t>(Album.front())] = Bytes;
    FMs[static_cast<std::size_t>(Album.front())] = Ms;
  }
}

// An album goes by the index of its first member: with members 4, 7 and 9, UnitOf(7) is 4.
int TMusicPicks::UnitOf(int Index) const {
  if (!FAlbums) return Index;
  return Members(Index).front();
}

// Looks the album up through AlbumOf, so the index of any member will do, as WholeAlbumsOf needs.
const std::vector<int>& TMusicPicks::Members(int Unit) const {
  return FGroups.Members[static_cast<std::size_t>(FGroups.AlbumOf[static_cast<std::size_t>(Unit)])];
}

std::vector<int> TMusicPicks::Artists() const {
  std::vector<int> Artists(FArtistOf.size());
  for (std::size_t I = 0; I < Artists.size(); ++I)
    Artists[I] = ArtistOf(static_cast<int>(I));
  return Artists;
}

// One file left out takes its whole album with it. Marking by index first keeps the result in
// ascending order and free of duplicates.
std::vector<int> TMusicPicks::WholeAlbumsOf(const std::vector<int>& LeftOut, std::int64_t Budget,
                                            std::int64_t DurationMs) const {
  std::vector<bool> Out(FArtistOf.size(), false);
  for (const int I : LeftOut)
    for (const int Member : Members(I))
      Out[static_cast<std::size_t>(Member)] = true;
  // An album of exactly Budget bytes is out too, while one of exactly DurationMs stays; a
  // DurationMs of 0 sets no limit.
  for (const std::vector<int>& Album : FGroups.Members)
    if (FBytes[static_cast<std::size_t>(Album.front())] >= Budget ||
        (DurationMs > 0 && FMs[static_cast<std::size_t>(Album.front())] > DurationMs))
      for (const int Member : Album)
        Out[static_cast<std::size_t>(Member)] = true;
  std::vector<int> Whole;
  for (std::size_t I = 0; I < Out.size(); ++I)
    if (Out[I]) Whole.push_back(static_cast<int>(I));
  return Whole;
}

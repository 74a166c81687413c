// Music as albums and artists: what a candidate's tags say of the album and the artist it belongs to,
// the albums the candidates make, each in its play order, and the artist each candidate counts for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "fill/CandidateList.h"

class TCandidateTags;

// What the grouping reads of one candidate: its folder and name, and its tags (absent when unknown).
struct TTrackFacts {
  std::string Folder;
  std::string Name;
  std::optional<std::string> AlbumArtist, Artist, Album;
  std::optional<int> Disc, Track;
};

// The facts of every candidate, in the list's order; Tags may be nullptr (no tags read).
std::vector<TTrackFacts> TrackFactsOf(const TCandidateList& Candidates, const TCandidateTags* Tags);

// Who a candidate counts for: its album artist, else its artist; a file with neither counts for its
// folder, which is never taken for an artist of the same name.
std::string ArtistKey(const TTrackFacts& Facts);

// The albums: the files that share an artist (ArtistKey) and an album tag; a file without an album
// tag belongs to the album of its folder. Each album's candidates are in play order: disc (none is
// disc 1), then track (none after the numbered ones), then name. Albums are in the order of their
// first candidate, and AlbumOf gives each candidate's.
struct TAlbums {
  std::vector<std::vector<int>> Members;
  std::vector<int> AlbumOf;
};
TAlbums GroupAlbums(const std::vector<TTrackFacts>& Facts);

// Dense group numbers for Keys (0 for the first key met, 1 for the next new one, ...): equal keys,
// equal numbers.
std::vector<int> GroupNumbers(const std::vector<std::string>& Keys);

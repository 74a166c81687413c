// The albums and artists of the candidates, from their tags.
#include "fill/AlbumGroups.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "fill/TagPass.h"

namespace {

// Nothing comes back for a missing or blank tag, so a caller falls through to the next source just
// as if the tag were absent.
std::optional<std::string> TextOf(const std::optional<std::string_view>& Tag) {
  // A tag of blanks only says nothing.
  if (!Tag || Tag->find_first_not_of(" \t") == std::string_view::npos) return std::nullopt;
  // Blanks around real text stay, so "Abba " and "Abba" make different keys.
  return std::string(*Tag);
}

} // namespace

std::vector<TTrackFacts> TrackFactsOf(const TCandidateList& Candidates, const TCandidateTags* Tags) {
  // One entry per candidate from the start, so Facts and the list share their indexes.
  std::vector<TTrackFacts> Facts(static_cast<std::size_t>(Candidates.Count()));
  for (std::size_t Run = 0; Run < Candidates.Runs(); ++Run) {
    // The last run has no successor, and RunFirst throws past the end, so Count() closes it.
    const int End = Run + 1 < Candidates.Runs() ? Candidates.RunFirst(Run + 1) : Candidates.Count();
    for (int I = Candidates.RunFirst(Run); I < End; ++I) {
      TTrackFacts& F = Facts[static_cast<std::size_t>(I)];
      F.Folder = Candidates.RunFolder(Run);
      F.Name = std::string(Candidates.Name(I));
      // The tag fields stay empty here, which later puts the file in its folder's album.
      if (!Tags || !Tags->Known(I)) continue;
      const TTagView View = Tags->Tags(I);
      F.AlbumArtist = TextOf(View.AlbumArtist);
      F.Artist = TextOf(View.Artist);
      F.Album = TextOf(View.Album);
      F.Disc = View.Disc;
      F.Track = View.Track;
    }
  }
  return Facts;
}

std::string ArtistKey(const TTrackFacts& Facts) {
  // The first character keeps a folder apart from an artist spelled as it.
  if (Facts.AlbumArtist) return "a" + *Facts.AlbumArtist;
  if (Facts.Artist) return "a" + *Facts.Artist;
  return "f" + Facts.Folder;
}

TAlbums GroupAlbums(const std::vector<TTrackFacts>& Facts) {
  TAlbums Albums;
  Albums.AlbumOf.resize(Facts.size());
  // Tagged albums' keys start with 'a' or 'f', folder albums' with '\n', so the two kinds never
  // meet.
  std::map<std::string, int> Known;
  for (std::size_t I = 0; I < Facts.size(); ++I) {
    const TTrackFacts& F = Facts[I];
    // A '\n' cannot be in a folder's name as the search gives it, nor end an artist's key.
    const std::string Key = F.Album ? ArtistKey(F) + '\n' + *F.Album : "\n" + F.Folder;
    // A new key takes the number of the list added just below; a known key keeps its first number.
    const auto [At, New] = Known.emplace(Key, static_cast<int>(Albums.Members.size()));
    if (New) Albums.Members.emplace_back();
    Albums.Members[static_cast<std::size_t>(At->second)].push_back(static_cast<int>(I));
    Albums.AlbumOf[I] = At->second;
  }
  // False sorts before true, so numbered tracks come first: no disc with track 2 gives (1, false,
  // 2), ahead of disc 1 without a track, (1, true, 0). The index settles equal names.
  const auto PlayKey = [&](int I) {
    const TTrackFacts& F = Facts[static_cast<std::size_t>(I)];
    return std::make_tuple(F.Disc.value_or(1), !F.Track.has_value(), F.Track.value_or(0), F.Name, I);
  };
  for (std::vector<int>& Album : Albums.Members)
    std::sort(Album.begin(), Album.end(), [&](int A, int B) { return PlayKey(A) < PlayKey(B); });
  return Albums;
}

std::vector<int> GroupNumbers(const std::vector<std::string>& Keys) {
  std::map<std::string, int> Known;
  std::vector<int> Numbers;
  Numbers.reserve(Keys.size());
  // The size is read before the insertion, so keys x, y, x give 0, 1, 0.
  for (const std::string& Key : Keys)
    Numbers.push_back(Known.emplace(Key, static_cast<int>(Known.size())).first->second);
  return Numbers;
}

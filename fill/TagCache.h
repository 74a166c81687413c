// The tag cache's contents: what was read of each file, keyed by what tells a file unchanged, and its
// form on disk (a table of fixed records sorted by key, then the texts, under a checksum).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fill/TagValues.h"

// A file as it was when read: a changed file (rewritten, retagged, replaced) has another key.
struct TTagKey {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::int64_t Size = 0;
  std::int64_t ModifiedNs = 0;
  friend bool operator==(const TTagKey&, const TTagKey&) = default;
  friend auto operator<=>(const TTagKey&, const TTagKey&) = default;
};

// A read outcome whose texts live elsewhere (the cache's image, or a TTagRead): what the pass answers
// for each candidate, without a copy of every text.
struct TTagView {
  bool Read = false;
  std::optional<std::string_view> Artist;
  std::optional<std::string_view> AlbumArtist;
  std::optional<std::string_view> Album;
  std::optional<std::string_view> Title;
  std::optional<std::string_view> Genre;
  std::optional<int> Track;
  std::optional<int> Disc;
  std::optional<int> Year;
  std::optional<std::int64_t> DurationMs;
  std::string_view Reason;
};

TTagView ViewOf(const TTagRead& Read);
TTagRead ValueOf(const TTagView& View);

// One entry as it goes into a new image: the days since 1970 on which a run last asked for it.
struct TTagEntry {
  TTagKey Key;
  std::uint32_t LastSeenDay = 0;
  TTagView Tags;
};

// A cache file's contents, checked and held in memory. Made empty, from the bytes of a file (Parse),
// or written out from entries (Serialize).
class TTagCacheImage {
public:
  // The fixed part of one entry.
  struct TRecord {
    TTagKey Key;
    std::uint32_t LastSeenDay;
    std::uint32_t Flags;
    std::int64_t DurationMs;
    std::int32_t Track;
    std::int32_t Disc;
    std::int32_t Year;
    std::uint32_t Texts[6][2]; // offset and length in the texts: the five tags, then the reason
    std::uint32_t Unused;      // 0: the record has no padding, so its bytes are all defined
  };

  // True with Image set when Bytes is a whole, undamaged cache file; otherwise false with Why set.
  static bool Parse(std::string_view Bytes, TTagCacheImage& Image, std::string& Why);
  // The file's bytes for Entries, which must be sorted by key, each key once.
  static std::string Serialize(const std::vector<TTagEntry>& Entries);

  std::size_t Count() const { return FRecords.size(); }
  // The index of the entry of Key, or -1.
  std::int64_t Find(const TTagKey& Key) const;
  const TRecord& Record(std::size_t Index) const { return FRecords[Index]; }
  TTagView View(std::size_t Index) const;
  TTagEntry Entry(std::size_t Index) const {
    return {FRecords[Index].Key, FRecords[Index].LastSeenDay, View(Index)};
  }

private:
  std::vector<TRecord> FRecords;
  std::string FTexts;
};

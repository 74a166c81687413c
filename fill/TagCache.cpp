// The tag cache's form on disk, and the views of its entries.
#include "fill/TagCache.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>

namespace {

// The file: the header, the records, the texts. Numbers are in the machine's own order: the cache is
// this machine's, and a file from another reads as damaged (its magic differs) and is rebuilt.
struct THeader {
  // Parse checks the first three fields before it uses the counts. The checksum leaves out the
  // header; a wrong count shows up as a wrong length instead.
  std::uint64_t Magic;
  std::uint32_t Version;
  std::uint32_t RecordSize;
  std::uint64_t Records;
  std::uint64_t TextBytes;
  std::uint64_t Checksum; // of everything after the header
};
constexpr std::uint64_t kMagic = 0x3153474154565254ull; // "TRVTAGS1"
// Parse refuses a file with another version, so a change to what a record's fields or flags mean
// needs a new number here. A changed record size is caught by RecordSize as well.
constexpr std::uint32_t kVersion = 1;

using TRecord = TTagCacheImage::TRecord;
// Records are written and checksummed as raw bytes, and padding would put bytes without a defined
// value into the file.
static_assert(sizeof(TRecord) == 112, "a record has no padding");
static_assert(sizeof(THeader) == 40);

constexpr std::uint32_t kRead = 1u << 0;
// The flag of text Which is kText0 << Which, which takes bits 1 to 5 for the five tags; kTrack
// therefore starts at bit 6.
constexpr std::uint32_t kText0 = 1u << 1; // and the four after it: artist, album artist, album, title, genre
constexpr std::uint32_t kTrack = 1u << 6;
constexpr std::uint32_t kDisc = 1u << 7;
constexpr std::uint32_t kYear = 1u << 8;
constexpr std::uint32_t kDuration = 1u << 9;
// Ten flags, bits 0 to 9, give 1023. Parse refuses a record with a higher bit set, so a new flag
// must be counted in here.
constexpr std::uint32_t kAllFlags = (1u << 10) - 1;
constexpr int kTagTexts = 5;
// The reason follows the five tags in a record's Texts and has no flag: it is always stored, empty
// or not.
constexpr int kReasonText = 5;

// A checksum that finds damage, not an adversary: four lanes over 8-byte words, so it runs at the
// speed of memory.
std::uint64_t Checksum(std::string_view Bytes) {
  // Parse and Serialize must get the same sum for the same bytes, so any change here makes
  // existing files fail their check.
  constexpr std::uint64_t kPrime = 0x9E3779B97F4A7C15ull;
  std::uint64_t Lanes[4] = {1, 2, 3, 4};
  std::size_t I = 0;
  for (; I + 32 <= Bytes.size(); I += 32)
    for (int L = 0; L < 4; ++L) {
      std::uint64_t Word;
      std::memcpy(&Word, Bytes.data() + I + 8 * L, 8);
      Lanes[L] = ((Lanes[L] ^ Word) * kPrime);
      Lanes[L] ^= Lanes[L] >> 29;
    }
  // The length goes into the start value, and the up to 31 bytes that fill no block of 32 are
  // mixed in one by one. For 70 bytes the lanes take 64 and this loop 6.
  std::uint64_t Hash = Bytes.size() * kPrime;
  for (; I < Bytes.size(); ++I)
    Hash = (Hash ^ static_cast<unsigned char>(Bytes[I])) * 0x100000001B3ull;
  for (const std::uint64_t Lane : Lanes) {
    Hash = (Hash ^ Lane) * kPrime;
    Hash ^= Hash >> 31;
  }
  return Hash;
}

// The flag tells a tag that is absent from one that is present but empty. The view points into
// Texts and holds only while that string stays unchanged and in place.
std::optional<std::string_view> TextIn(const std::string& Texts, const TRecord& R, int Which) {
  if ((R.Flags & (kText0 << Which)) == 0) return std::nullopt;
  return std::string_view(Texts).substr(R.Texts[Which][0], R.Texts[Which][1]);
}

template <typename T> std::optional<T> IfFlag(std::uint32_t Flags, std::uint32_t Flag, T Value) {
  if ((Flags & Flag) == 0) return std::nullopt;
  return Value;
}

// The texts of the new file, each distinct text once: an album's artist, album and genre come back
// for each of its files.
class TTextTable {
public:
  void Put(std::string_view Text, std::uint32_t Span[2]) {
    // The offset is the length before the text is appended. "Abba" and then "Gold" get offsets 0
    // and 4; a second "Abba" gets 0 again and adds no bytes.
    const auto [Found, Added] = FAt.try_emplace(Text, static_cast<std::uint32_t>(FTexts.size()));
    if (Added) FTexts.append(Text);
    Span[0] = Found->second;
    Span[1] = static_cast<std::uint32_t>(Text.size());
  }
  const std::string& Texts() const { return FTexts; }

private:
  std::string FTexts;
  // The keys must not view FTexts, whose buffer can move as it grows.
  std::unordered_map<std::string_view, std::uint32_t> FAt; // views into the entries being written
};

} // namespace

// Copies no text: the view points into Read, which must outlive it and stay unchanged.
TTagView ViewOf(const TTagRead& Read) {
  TTagView View;
  View.Read = Read.Read;
  const TTags& T = Read.Tags;
  View.Artist = T.Artist;
  View.AlbumArtist = T.AlbumArtist;
  View.Album = T.Album;
  View.Title = T.Title;
  View.Genre = T.Genre;
  View.Track = T.Track;
  View.Disc = T.Disc;
  View.Year = T.Year;
  View.DurationMs = T.DurationMs;
  View.Reason = Read.Reason;
  return View;
}

// The reverse of ViewOf. Each text is copied, so the result no longer depends on what the view
// pointed into, and an absent tag stays absent.
TTagRead ValueOf(const TTagView& View) {
  TTagRead Read;
  Read.Read = View.Read;
  const auto Text = [](const std::optional<std::string_view>& V) {
    return V ? std::optional<std::string>(std::string(*V)) : std::nullopt;
  };
  Read.Tags.Artist = Text(View.Artist);
  Read.Tags.AlbumArtist = Text(View.AlbumArtist);
  Read.Tags.Album = Text(View.Album);
  Read.Tags.Title = Text(View.Title);
  Read.Tags.Genre = Text(View.Genre);
  Read.Tags.Track = View.Track;
  Read.Tags.Disc = View.Disc;
  Read.Tags.Year = View.Year;
  Read.Tags.DurationMs = View.DurationMs;
  Read.Reason = std::string(View.Reason);
  return Read;
}

bool TTagCacheImage::Parse(std::string_view Bytes, TTagCacheImage& Image, std::string& Why) {
  // Emptied first and filled only at the very end, so after a failure Image holds no entries and
  // Why says what was wrong.
  Image = TTagCacheImage();
  THeader Header;
  if (Bytes.size() < sizeof Header) {
    Why = "it is shorter than its header";
    return false;
  }
  std::memcpy(&Header, Bytes.data(), sizeof Header);
  if (Header.Magic != kMagic || Header.Version != kVersion || Header.RecordSize != sizeof(TRecord)) {
    Why = "it is no tag cache of this version";
    return false;
  }
  const std::string_view Body = Bytes.substr(sizeof Header);
  // The division comes first so that the product below cannot overflow. After both tests the
  // records and texts fill the body exactly, and the sizes used for copying below are within it.
  if (Header.Records > Body.size() / sizeof(TRecord) ||
      Body.size() != Header.Records * sizeof(TRecord) + Header.TextBytes) {
    Why = "its length is not the one its header gives";
    return false;
  }
  if (Checksum(Body) != Header.Checksum) {
    Why = "its checksum does not match";
    return false;
  }
  TTagCacheImage Parsed;
  Parsed.FRecords.resize(Header.Records);
  std::memcpy(Parsed.FRecords.data(), Body.data(), Header.Records * sizeof(TRecord));
  Parsed.FTexts.assign(Body.substr(Header.Records * sizeof(TRecord)));
  for (std::size_t I = 0; I < Parsed.FRecords.size(); ++I) {
    const TRecord& R = Parsed.FRecords[I];
    // Keys must rise strictly, which also rules out duplicates; the binary search in Find depends
    // on it.
    bool Sound = (R.Flags & ~kAllFlags) == 0 && (I == 0 || Parsed.FRecords[I - 1].Key < R.Key);
    // The start is tested first so that the subtraction cannot wrap. With 10 bytes of text, start
    // 8 and length 3 fail because 3 is more than 2. A start equal to the length is allowed: an
    // empty text stored last has it.
    for (const auto& Span : R.Texts)
      Sound = Sound && Span[0] <= Header.TextBytes && Span[1] <= Header.TextBytes - Span[0];
    if (!Sound) {
      Why = "entry " + std::to_string(I) + " is out of order or out of bounds";
      return false;
    }
  }
  Image = std::move(Parsed);
  return true;
}

// Entries must come in strictly rising key order. Nothing is sorted here, and Parse would refuse
// the file otherwise. The texts they view must stay alive during the call, as the text table keys
// on them.
std::string TTagCacheImage::Serialize(const std::vector<TTagEntry>& Entries) {
  std::vector<TRecord> Records(Entries.size());
  TTextTable Texts;
  for (std::size_t I = 0; I < Entries.size(); ++I) {
    const TTagEntry& E = Entries[I];
    const TTagView& T = E.Tags;
    TRecord& R = Records[I]; // value-initialised: every byte 0, as the record has no padding
    R.Key = E.Key;
    R.LastSeenDay = E.LastSeenDay;
    R.Flags = T.Read ? kRead : 0u;
    const std::optional<std::string_view>* Tags[kTagTexts] = {&T.Artist, &T.AlbumArtist, &T.Album, &T.Title,
                                                              &T.Genre};
    for (int Which = 0; Which < kTagTexts; ++Which)
      if (*Tags[Which]) {
        R.Flags |= kText0 << Which;
        Texts.Put(**Tags[Which], R.Texts[Which]);
      }
    Texts.Put(T.Reason, R.Texts[kReasonText]);
    // The flag, not the number, says whether a value is present: a year of 0 is stored with its
    // flag, an absent one as 0 without it.
    R.Flags |= T.Track ? kTrack : 0u;
    R.Flags |= T.Disc ? kDisc : 0u;
    R.Flags |= T.Year ? kYear : 0u;
    R.Flags |= T.DurationMs ? kDuration : 0u;
    R.Track = T.Track.value_or(0);
    R.Disc = T.Disc.value_or(0);
    R.Year = T.Year.value_or(0);
    R.DurationMs = T.DurationMs.value_or(0);
  }
  // Room for the header is kept first, because its checksum can be computed only once the records
  // and texts stand behind it. It is copied into place at the end.
  std::string Bytes(sizeof(THeader), '\0');
  Bytes.append(reinterpret_cast<const char*>(Records.data()), Records.size() * sizeof(TRecord));
  Bytes.append(Texts.Texts());
  const THeader Header{kMagic,
                       kVersion,
                       sizeof(TRecord),
                       Records.size(),
                       Texts.Texts().size(),
                       Checksum(std::string_view(Bytes).substr(sizeof(THeader)))};
  std::memcpy(Bytes.data(), &Header, sizeof Header);
  return Bytes;
}

std::int64_t TTagCacheImage::Find(const TTagKey& Key) const {
  const auto It = std::lower_bound(FRecords.begin(), FRecords.end(), Key,
                                   [](const TRecord& R, const TTagKey& K) { return R.Key < K; });
  // lower_bound gives the first key not below the one sought, which may be a larger one, hence the
  // second comparison. An index returned here is what View takes; -1 must not be passed on.
  if (It == FRecords.end() || It->Key != Key) return -1;
  return It - FRecords.begin();
}

// Index must be below the number of records; it is not checked. The texts point into this image,
// so the view must not be used after the image is gone or parsed anew.
TTagView TTagCacheImage::View(std::size_t Index) const {
  const TRecord& R = FRecords[Index];
  TTagView View;
  View.Read = (R.Flags & kRead) != 0;
  View.Artist = TextIn(FTexts, R, 0);
  View.AlbumArtist = TextIn(FTexts, R, 1);
  View.Album = TextIn(FTexts, R, 2);
  View.Title = TextIn(FTexts, R, 3);
  View.Genre = TextIn(FTexts, R, 4);
  View.Track = IfFlag(R.Flags, kTrack, R.Track);
  View.Disc = IfFlag(R.Flags, kDisc, R.Disc);
  View.Year = IfFlag(R.Flags, kYear, R.Year);
  View.DurationMs = IfFlag(R.Flags, kDuration, R.DurationMs);
  View.Reason = std::string_view(FTexts).substr(R.Texts[kReasonText][0], R.Texts[kReasonText][1]);
  return View;
}

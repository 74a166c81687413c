// The tag module: reads a file's tags and duration with TagLib, from a file the caller opened. Loaded
// at run time, so that only the runs whose settings need tags link TagLib.
#include <algorithm>
#include <cstdint>
#include <string>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tiostream.h>
#include <taglib/tpropertymap.h>

#include "fill/TagLibQuiet.h"
#include "fill/TagValues.h"

namespace {

// TagLib's view of the caller's open file: read only, every read at its own offset.
class TSourceStream final : public TagLib::IOStream {
public:
  // Keeps a reference, not a copy: the TTagSource must outlive the stream.
  explicit TSourceStream(const TTagSource& Source) : FSource(Source) {}
  bool ReadFailed() const { return FFailed; }

  TagLib::FileName name() const override { return FSource.Name; }
  // Asks for no more than is left of the file: at position 900 of 1000 bytes, a request for 1024
  // becomes one for 100. At or past the end, or for a length of 0, the block is empty and ReadAt
  // is not called.
  TagLib::ByteVector readBlock(unsigned long Length) override {
    if (FPosition >= FSource.Length || Length == 0) return TagLib::ByteVector();
    const auto Wanted = static_cast<unsigned long>(
        std::min<std::int64_t>(static_cast<std::int64_t>(Length), FSource.Length - FPosition));
    TagLib::ByteVector Block(static_cast<unsigned int>(Wanted), '\0');
    std::int64_t Got = FSource.ReadAt(FSource.Context, FPosition, Block.data(), Wanted);
    // An empty block looks like the end of the file to TagLib, so the failure is also kept in
    // FFailed. Nothing clears it: one failed read marks the whole parse, even if later reads
    // succeed.
    if (Got < 0) {
      FFailed = true;
      Got = 0;
    }
    // A short read shrinks the block to the bytes that came, and the position moves by that many,
    // so the next read goes on right after them.
    Block.resize(static_cast<unsigned int>(Got));
    FPosition += Got;
    return Block;
  }
  void writeBlock(const TagLib::ByteVector&) override {}
  void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
  void removeBlock(unsigned long, unsigned long) override {}
  bool readOnly() const override { return true; }
  bool isOpen() const override { return true; }
  // Offsets from the end are negative: -128 in a file of 1000 bytes gives 872. A result before the
  // start becomes 0; one past the end is kept, and readBlock then returns an empty block.
  void seek(long Offset, Position From) override {
    const std::int64_t Base = From == Beginning ? 0 : From == Current ? FPosition : FSource.Length;
    FPosition = std::max<std::int64_t>(0, Base + Offset);
  }
  long tell() const override { return static_cast<long>(FPosition); }
  long length() override { return static_cast<long>(FSource.Length); }
  void truncate(long) override {}

private:
  const TTagSource& FSource;
  std::int64_t FPosition = 0;
  bool FFailed = false;
};

// An empty TagLib string means the tag is absent; other text is returned as UTF-8.
std::optional<std::string> TextOf(const TagLib::String& Value) {
  if (Value.isEmpty()) return std::nullopt;
  return Value.to8Bit(true);
}

// "3", "3/12": the leading number; absent when there is none or it is 0.
std::optional<int> LeadingNumber(const TagLib::String& Value) {
  const std::string Text = Value.to8Bit(true);
  int Number = 0;
  std::size_t I = 0;
  while (I < Text.size() && Text[I] == ' ')
    ++I;
  const std::size_t First = I;
  // Stops after nine digits, so that Number stays within an int: at most 999,999,999.
  while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9' && I - First < 9)
    Number = Number * 10 + (Text[I++] - '0');
  if (I == First || Number == 0) return std::nullopt;
  return Number;
}

// TagLib gives 0 for a number that is not set; that and values above 1,000,000 count as absent.
std::optional<int> Positive(unsigned int Value) {
  if (Value == 0 || Value > 1'000'000) return std::nullopt;
  return static_cast<int>(Value);
}

// The name ends in an extension TagLib reads.
bool KnownType(const std::string& Path) {
  const std::size_t Dot = Path.rfind('.');
  // A dot followed by a slash belongs to a folder's name: "a.b/song" has no extension.
  if (Dot == std::string::npos || Path.find_first_of("/\\", Dot) != std::string::npos) return false;
  const TagLib::String Extension = TagLib::String(Path.substr(Dot + 1), TagLib::String::UTF8).upper();
  for (const TagLib::String& Known : TagLib::FileRef::defaultFileExtensions())
    if (Known.upper() == Extension) return true;
  return false;
}

// Needs a File that parsed, since File.file() is used without a check. A field that is not found
// keeps the value it had in Tags.
void ReadTags(const TagLib::FileRef& File, TTags& Tags) {
  if (const TagLib::Tag* Tag = File.tag()) {
    Tags.Artist = TextOf(Tag->artist());
    Tags.Album = TextOf(Tag->album());
    Tags.Title = TextOf(Tag->title());
    Tags.Genre = TextOf(Tag->genre());
    Tags.Track = Positive(Tag->track());
    Tags.Year = Positive(Tag->year());
  }
  // TagLib's basic Tag has no album artist or disc number, so these come from the property map,
  // the first value of each.
  const TagLib::PropertyMap Properties = File.file()->properties();
  const auto AlbumArtist = Properties.find("ALBUMARTIST");
  if (AlbumArtist != Properties.end() && !AlbumArtist->second.isEmpty())
    Tags.AlbumArtist = TextOf(AlbumArtist->second.front());
  const auto Disc = Properties.find("DISCNUMBER");
  if (Disc != Properties.end() && !Disc->second.isEmpty()) Tags.Disc = LeadingNumber(Disc->second.front());
  if (const TagLib::AudioProperties* Audio = File.audioProperties())
    Tags.DurationMs = Audio->lengthInMilliseconds();
}

const TTagLibSilence Silenced;

} // namespace

extern "C" __attribute__((visibility("default"))) int TrovamelTagModuleVersion() {
  return kTagModuleVersion;
}

extern "C" __attribute__((visibility("default"))) void TrovamelReadTags(const TTagSource* Source,
                                                                        TTagRead* Out) {
  *Out = TTagRead();
  try {
    // Declared before File, so it is destroyed after it: File uses the stream by pointer and does
    // not own it.
    TSourceStream Stream(*Source);
    // Average: the length from the stream's headers, without scanning the audio.
    const TagLib::FileRef File(&Stream, true, TagLib::AudioProperties::Average);
    const bool Parsed = !File.isNull() && File.file() != nullptr && File.file()->isValid();
    if (Parsed) ReadTags(File, Out->Tags);
    // A failed read says nothing of the file: it may read another time.
    if (Stream.ReadFailed()) {
      *Out = TTagRead();
      // Replaces whatever ReadTags took from a partial read. Being transient, the outcome is left
      // out of the cache by the pass, and a later run tries the file again.
      Out->Reason = "no tags could be read: the file could not be read";
      Out->Transient = true;
      return;
    }
    if (!Parsed) {
      // KnownType only picks the wording here; it does not decide whether a file is parsed.
      Out->Reason = KnownType(Source->Name)
                        ? "no tags could be read: the file is damaged or not of the type its name says"
                        : "no tags could be read: its type is none that TagLib reads";
      return;
    }
    Out->Read = true;
  } catch (const std::exception& E) {
    *Out = TTagRead();
    Out->Reason = std::string("the tags could not be read: ") + E.what();
  }
}

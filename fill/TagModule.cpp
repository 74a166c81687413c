// The tag module: reads a file's tags and duration with TagLib. Loaded at run time, so that only the
// runs whose settings need tags link TagLib.
#include <string>

#include <taglib/audioproperties.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include "fill/TagValues.h"

namespace {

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
  while (I < Text.size() && Text[I] >= '0' && Text[I] <= '9' && I - First < 9)
    Number = Number * 10 + (Text[I++] - '0');
  if (I == First || Number == 0) return std::nullopt;
  return Number;
}

std::optional<int> Positive(unsigned int Value) {
  if (Value == 0 || Value > 1'000'000) return std::nullopt;
  return static_cast<int>(Value);
}

// The name ends in an extension TagLib reads.
bool KnownType(const char* HostPath) {
  const std::string Path = HostPath;
  const std::size_t Dot = Path.rfind('.');
  if (Dot == std::string::npos || Path.find('/', Dot) != std::string::npos) return false;
  const TagLib::String Extension = TagLib::String(Path.substr(Dot + 1), TagLib::String::UTF8).upper();
  for (const TagLib::String& Known : TagLib::FileRef::defaultFileExtensions())
    if (Known.upper() == Extension) return true;
  return false;
}

// TagLib's notes on files it cannot parse are no message of ours: the outcome says why.
class TQuietDebug final : public TagLib::DebugListener {
public:
  void printMessage(const TagLib::String&) override {}
};

TQuietDebug QuietDebug;
const bool Silenced = (TagLib::setDebugListener(&QuietDebug), true);

} // namespace

extern "C" __attribute__((visibility("default"))) int TrovamelTagModuleVersion() {
  return kTagModuleVersion;
}

extern "C" __attribute__((visibility("default"))) void TrovamelReadTags(const char* HostPath, TTagRead* Out) {
  (void)Silenced;
  *Out = TTagRead();
  try {
    // Average: the length from the stream's headers, without scanning the audio.
    const TagLib::FileRef File(HostPath, true, TagLib::AudioProperties::Average);
    const TagLib::File* Opened = File.file();
    if (File.isNull() || Opened == nullptr) {
      // TagLib makes no reader for a type it does not know, nor for a file of a known type that it
      // cannot open or finds damaged: only a file that could not be opened may read later unchanged.
      if (!KnownType(HostPath)) {
        Out->Reason = "no tags could be read: its type is none that TagLib reads";
      } else if (!TagLib::FileStream(HostPath, true).isOpen()) {
        Out->Reason = "no tags could be read: the file could not be opened";
        Out->Transient = true;
      } else {
        Out->Reason = "no tags could be read: the file is damaged or not of the type its name says";
      }
      return;
    }
    if (!Opened->isOpen()) {
      Out->Reason = "no tags could be read: the file could not be opened";
      Out->Transient = true;
      return;
    }
    if (!Opened->isValid()) {
      Out->Reason = "no tags could be read: the file is damaged or not of the type its name says";
      return;
    }
    TTags& Tags = Out->Tags;
    if (const TagLib::Tag* Tag = File.tag()) {
      Tags.Artist = TextOf(Tag->artist());
      Tags.Album = TextOf(Tag->album());
      Tags.Title = TextOf(Tag->title());
      Tags.Genre = TextOf(Tag->genre());
      Tags.Track = Positive(Tag->track());
      Tags.Year = Positive(Tag->year());
    }
    const TagLib::PropertyMap Properties = File.file()->properties();
    const auto AlbumArtist = Properties.find("ALBUMARTIST");
    if (AlbumArtist != Properties.end() && !AlbumArtist->second.isEmpty())
      Tags.AlbumArtist = TextOf(AlbumArtist->second.front());
    const auto Disc = Properties.find("DISCNUMBER");
    if (Disc != Properties.end() && !Disc->second.isEmpty()) Tags.Disc = LeadingNumber(Disc->second.front());
    if (const TagLib::AudioProperties* Audio = File.audioProperties())
      Tags.DurationMs = Audio->lengthInMilliseconds();
    Out->Read = true;
  } catch (const std::exception& E) {
    *Out = TTagRead();
    Out->Reason = std::string("the tags could not be read: ") + E.what();
  }
}

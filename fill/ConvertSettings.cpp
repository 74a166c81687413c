// The conversion keys and the check between them and the extensions.
#include "fill/ConvertSettings.h"

#include <algorithm>

#include "fill/FillSettings.h"
#include "fill/LayoutSettings.h"
#include "fill/Mp3Forecast.h"
#include "fill/TagSettings.h"
#include "platform/Ascii.h"
#include "platform/Platform.h"

namespace {

// The extensions of the formats the decoder reads.
constexpr const char* kDecoded[] = {"flac", "ogg", "oga", "opus", "wav", "aiff", "aif", "mp3"};

std::string Lower(const std::string& Text) {
  std::string Lowered = Text;
  for (char& C : Lowered)
    C = AsciiLower(C);
  return Lowered;
}

} // namespace

// Entries of From are already lower case, so only the argument is lowered: "FLAC" finds "flac",
// while ".flac" with its dot finds nothing. Spellings count separately, so an "aiff" entry does
// not convert a file named .aif.
bool TConvertSettings::Converts(const std::string& Extension) const {
  return ToMp3 && std::find(From.begin(), From.end(), Lower(Extension)) != From.end();
}

std::string ReadConvert(const std::string& Value, TFillSettings& Settings) {
  // No value turns conversion off; ToMp3 stays false only while the key is not given.
  if (Lower(Value) != "mp3") return "is not mp3, the one format Trovamel converts to";
  Settings.Convert.ToMp3 = true;
  return "";
}

std::string ReadBitrate(const std::string& Value, TFillSettings& Settings) {
  int Kbps = 0;
  // Kbps is tested only once the number has been read, and a refused value leaves the bitrate as
  // it was.
  if (!ReadWholeNumber(Value, Kbps) || !IsMp3Bitrate(Kbps))
    return "is not one of MP3's bitrates: 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320";
  Settings.Convert.BitrateKbps = Kbps;
  return "";
}

std::string ReadConvertFrom(const std::string& Value, TFillSettings& Settings) {
  // Collected apart from the settings, so that a refusal at a later name leaves the old list
  // whole. A good value replaces the default list, it does not add to it.
  std::vector<std::string> From;
  // Split as genre lists are: ";" between the names, blanks around them dropped.
  for (const std::string& Name : GenreNames(Value)) {
    const std::string Item = Lower(Name);
    if (std::find(std::begin(kDecoded), std::end(kDecoded), Item) == std::end(kDecoded))
      return "names " + Item +
             ", which Trovamel cannot decode (it takes flac, ogg, oga, opus, wav, aiff, aif, mp3)";
    // A repeated name keeps its first place: "FLAC;ogg;flac" gives flac, ogg.
    if (std::find(From.begin(), From.end(), Item) == From.end()) From.push_back(Item);
  }
  // An empty list would leave ToMp3 set while Converts refused every file.
  if (From.empty()) return "names no format";
  Settings.Convert.From = std::move(From);
  return "";
}

std::int64_t LandingEstimate(const TConvertSettings& Convert, const std::string& Path,
                             std::int64_t SourceSize, std::int64_t DurationMs) {
  const std::size_t Dot = Path.rfind('.');
  // Without a playing time there is nothing to reckon from, so the source's size stands in, as it
  // does for a file that lands unconverted.
  if (DurationMs <= 0 || Dot == std::string::npos || !Convert.Converts(Path.substr(Dot + 1)))
    return SourceSize;
  // Kilobits per second times milliseconds is bits, and dividing by 8 gives bytes: 240000 ms at
  // 192 is 5760000, plus 4096 for the tag. DurationMs is 64 bits wide, which makes the product so
  // too.
  return DurationMs * Convert.BitrateKbps / 8 + 4096;
}

bool IsUndecodedAudio(const std::string& Path) {
  const std::size_t Dot = Path.rfind('.');
  if (Dot == std::string::npos) return false;
  const std::string Extension = Lower(Path.substr(Dot + 1));
  return Extension == "m4a" || Extension == "aac" || Extension == "alac" || Extension == "mp4";
}

std::string JoinedConvertFrom(const TConvertSettings& Convert) {
  std::string Joined;
  for (const std::string& Extension : Convert.From)
    Joined += (Joined.empty() ? "" : ";") + Extension;
  return Joined;
}

namespace {

bool NamesMp3(const TStringList& Extensions) {
  for (int I = 0; I < Extensions.Count(); ++I)
    if (Lower(Extensions[I]) == "mp3") return true;
  return false;
}

} // namespace

std::string ConversionRefusal(const TFillSettings& Settings) {
  // Refused only when all three hold: MP3s will land, the clearing does not go by the record, and
  // no extension is mp3 in any case.
  if (!Settings.Convert.ToMp3 || Settings.ClearOwn || NamesMp3(Settings.Extensions)) return "";
  // The number suggested is the count of extensions held: with two of them the text says Ext2=mp3.
  return Format("The setting Convert=mp3 in %s lands MP3s, but no Ext key names mp3, so the next clearing "
                "would not find them: add Ext%d=mp3, or set Clear=own. Nothing was deleted.",
                Settings.Shown.c_str(), Settings.Extensions.Count());
}

TStringList ClearedExtensions(const TFillSettings& Settings) {
  TStringList Cleared;
  Cleared.Assign(Settings.Extensions);
  // The NamesMp3 test keeps mp3 from being listed twice. Without ClearOwn it is not added, because
  // ConversionRefusal turns those settings down instead.
  if (Settings.Convert.ToMp3 && Settings.ClearOwn && !NamesMp3(Settings.Extensions)) Cleared.Add("mp3");
  return Cleared;
}

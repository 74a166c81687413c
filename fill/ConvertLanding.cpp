// Which picks convert, and what each is foreseen to take.
#include "fill/ConvertLanding.h"

#include "fill/Mp3Forecast.h"

namespace {

// The text after the last dot, without the dot. A dot with a backslash after it belongs to a
// folder, so "C:\a.b\song" gives an empty extension.
std::string ExtensionOf(const std::string& Path) {
  const std::size_t Dot = Path.rfind('.');
  if (Dot == std::string::npos || Path.find('\\', Dot) != std::string::npos) return "";
  return Path.substr(Dot + 1);
}

} // namespace

TConvertLanding::TConvertLanding(const TConvertSettings& Settings, const TConvertModule& Module,
                                 unsigned Workers, std::int64_t MemoryBound)
    : FSettings(Settings), FProbe(Module, Settings.Tag), FWaitingLimit(2 * std::max(Workers, 1u)),
      FAhead(std::make_unique<TConvertAhead>(Module, Workers, MemoryBound, Settings.Tag)) {}

bool TConvertLanding::OfFormatToConvert(const std::string& Path) const {
  return FSettings.Converts(ExtensionOf(Path));
}

TConvertForecast TConvertLanding::Foresee(const std::string& Path, std::int64_t SourceSize,
                                          const TTags& Tags) const {
  TConvertForecast Forecast;
  Forecast.Source = FProbe.Probe(Path);
  const TAudioFacts& Source = Forecast.Source;
  // The early returns leave Converts false but still carry the probe's facts. A rate of zero must
  // stop here, before the division below.
  if (!Source.Read || Source.SampleRate <= 0) return Forecast;
  // An MP3 is encoded again only above the bitrate: at or below it, it would lose and gain nothing.
  if (Source.Format == "mp3") {
    // The average bitrate comes from the file's whole size, with 5% of tolerance. At a setting of
    // 192 the threshold is 201600 bits a second, so 5760000 bytes over 240 seconds, 192000, stays
    // as it is.
    const double Seconds = static_cast<double>(Source.Frames) / Source.SampleRate;
    if (Seconds <= 0 ||
        static_cast<double>(SourceSize) * 8 / Seconds <= FSettings.BitrateKbps * 1000.0 * 1.05)
      return Forecast;
  }
  Forecast.Converts = true;
  // The tag's share is the size of the tag as rendered for this file, not a guess.
  Forecast.Bytes = ForecastMp3Bytes(Source.Frames, Source.SampleRate, Source.Channels, FSettings.BitrateKbps,
                                    static_cast<std::int64_t>(FProbe.TagBytes(Path, Tags).size()));
  return Forecast;
}

std::string TConvertLanding::Mp3Name(const std::string& Path) {
  const std::string Extension = ExtensionOf(Path);
  // The dot is cut only where an extension was found: "a.flac" loses five characters and becomes
  // "a.mp3", while "song" just gains ".mp3".
  return Path.substr(0, Path.size() - Extension.size() - (Extension.empty() ? 0 : 1)) + ".mp3";
}

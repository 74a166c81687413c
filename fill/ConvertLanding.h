// What a fill that converts needs beside its lander: which picks convert, their forecast, and the
// encoders that run ahead of the writer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fill/ConvertAhead.h"
#include "fill/ConvertSettings.h"

// A pick to convert, foreseen before it is encoded.
struct TConvertForecast {
  bool Converts = false;  // false: it lands as it is (an MP3 at or below the bitrate, or not decoded)
  TAudioFacts Source;     // the decoder's view; Source.Read false: it cannot be decoded
  std::int64_t Bytes = 0; // the MP3's size foreseen, its tag included
};

class TConvertLanding {
public:
  // Workers encoders (at least 1), their outputs held within MemoryBound bytes.
  TConvertLanding(const TConvertSettings& Settings, const TConvertModule& Module, unsigned Workers,
                  std::int64_t MemoryBound);

  // The candidate at Path (a Windows path) is of a format the settings convert.
  bool OfFormatToConvert(const std::string& Path) const;
  // Foresees the conversion of the candidate at Path, SourceSize bytes, carrying Tags.
  TConvertForecast Foresee(const std::string& Path, std::int64_t SourceSize, const TTags& Tags) const;
  int Kbps() const { return FSettings.BitrateKbps; }
  // LandingEstimate with these settings.
  std::int64_t Estimate(const std::string& Path, std::int64_t SourceSize, std::int64_t DurationMs) const {
    return LandingEstimate(FSettings, Path, SourceSize, DurationMs);
  }
  // At most this many picks wait for the writer, converted or converting.
  std::size_t WaitingLimit() const { return FWaitingLimit; }
  TConvertAhead& Ahead() { return *FAhead; }

  // Path with its extension replaced by .mp3: the name the copy lands under.
  static std::string Mp3Name(const std::string& Path);

private:
  TConvertSettings FSettings;
  TConverter FProbe;
  std::size_t FWaitingLimit;
  std::unique_ptr<TConvertAhead> FAhead;
};

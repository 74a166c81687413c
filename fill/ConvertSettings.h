// Convert, Bitrate and ConvertFrom: which candidates land as MP3s, and at what bitrate.
#pragma once

#include <string>
#include <vector>

#include "fill/ConvertValues.h"
#include "platform/Types.h"

struct TFillSettings;

struct TConvertSettings {
  bool ToMp3 = false;    // Convert=mp3
  int BitrateKbps = 192; // Bitrate
  // ConvertFrom: the extensions converted, in lower case, as written.
  std::vector<std::string> From{"flac", "ogg", "opus", "wav", "aiff"};
  // The converted copies' tag: ID3v2.3 with ID3=2.3, a cover with CoverMax.
  TCopyTagAsk Tag;

  // A candidate named with Extension (no dot, any case) lands converted.
  bool Converts(const std::string& Extension) const;
};

// The readers of the three keys: "" when taken, else why not, as the end of a sentence naming the key.
std::string ReadConvert(const std::string& Value, TFillSettings& Settings);
std::string ReadBitrate(const std::string& Value, TFillSettings& Settings);
std::string ReadConvertFrom(const std::string& Value, TFillSettings& Settings);
// ConvertFrom as read, ";" between the extensions.
std::string JoinedConvertFrom(const TConvertSettings& Convert);

// What the candidate at Path (SourceSize bytes, DurationMs of playing time by its tags, 0 unknown)
// takes on the target before it is probed: a conversion's MP3 at the bitrate, with room for a tag;
// else its own size.
std::int64_t LandingEstimate(const TConvertSettings& Convert, const std::string& Path,
                             std::int64_t SourceSize, std::int64_t DurationMs);

// The file at Path (any path form) is of a kind of audio no decoder here reads: M4A, AAC, ALAC.
bool IsUndecodedAudio(const std::string& Path);

// Why settings that convert cannot run, "" when they can: a clearing by the extensions alone would not
// find the MP3s the fill lands unless mp3 is one of them. Clear=own finds them by the record.
std::string ConversionRefusal(const TFillSettings& Settings);
// The extensions the clearing looks for and the landing names by: the settings', then mp3 where a
// conversion with Clear=own lands MP3s that none of them names (the record says which are the fill's).
TStringList ClearedExtensions(const TFillSettings& Settings);

// The conversion module's interface: what a source holds, and one conversion to MP3, as small values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fill/TagValues.h"

// What a decoder finds of a source: its format, length and layout, or why it cannot be decoded.
struct TAudioFacts {
  bool Read = false;
  std::string Format;      // "flac", "ogg", "opus", "wav", "aiff", "mp3"; "" for any other
  std::int64_t Frames = 0; // samples per channel
  int SampleRate = 0;      // Hz
  int Channels = 0;
  std::string Reason;     // set when Read is false
  bool Transient = false; // the file could not be read, not decoded: it may read another time
};

// What a converted copy's tag is asked to be.
struct TCopyTagAsk {
  int Id3Version = 4; // 4, or 3 for the players that read no other
  // With a cover larger than CoverMax x CoverMax fitted within it, the source's FLAC cover is carried;
  // 0: no cover.
  int CoverMax = 0;
};

// One conversion: the source (opened by the caller, read only through ReadAt), the constant bitrate,
// the tags the copy carries, and the caller's stop and progress.
struct TConvertJob {
  const TTagSource* Source = nullptr;
  int BitrateKbps = 192;
  const TTags* Tags = nullptr;
  TCopyTagAsk TagAsk;
  void* Context = nullptr;
  // True once the caller wants the conversion given up; asked between blocks.
  bool (*Stopped)(void* Context) = nullptr;
  // Told after each block with the source's frames decoded so far; may be null.
  void (*Progress)(void* Context, std::int64_t FramesDone) = nullptr;
};

// The outcome: the whole MP3 (tag, then frames), or why there is none.
struct TConvertOut {
  bool Done = false;
  bool Stopped = false;
  std::vector<unsigned char> Bytes;
  TAudioFacts Source;
  int OutputRate = 0;
  int OutputChannels = 0;
  std::string Reason;     // set when Done is false and the caller did not stop it
  bool Transient = false; // as in TAudioFacts
};

// The module's entries, by these names, and the version of the interface it was built with: the
// module is loaded only by the build that made it.
inline constexpr const char* kConvertModuleVersionSymbol = "TrovamelConvertModuleVersion";
inline constexpr const char* kConvertModuleProbeSymbol = "TrovamelProbeAudio";
inline constexpr const char* kConvertModuleConvertSymbol = "TrovamelConvertMp3";
inline constexpr const char* kConvertModuleTagSymbol = "TrovamelRenderId3";
inline constexpr int kConvertModuleVersion = 2;
using TConvertModuleVersion = int (*)();
using TConvertModuleProbe = void (*)(const TTagSource* Source, TAudioFacts* Out);
using TConvertModuleConvert = void (*)(const TConvertJob* Job, TConvertOut* Out);
// The ID3v2 tag a converted copy of Source (null: none read) starts with, for Tags and Ask.
using TConvertModuleTag = void (*)(const TTagSource* Source, const TTags* Tags, const TCopyTagAsk* Ask,
                                   std::vector<unsigned char>* Out);

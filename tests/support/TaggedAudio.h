// Real tagged audio for tests: a tone written as WAV, then encoded and tagged by Debian's encoders
// (flac, lame, oggenc, opusenc), so that a reader meets the files a collection holds.
#pragma once

#include <string>

struct TAudioTags {
  std::string Artist;
  std::string AlbumArtist;
  std::string Album;
  std::string Title;
  std::string Genre;
  int Track = 0;
  int Disc = 0;
  int Year = 0;
};

enum class TAudioFormat { Wav, Flac, Mp3, Ogg, Opus };

// "wav", "flac", "mp3", "ogg", "opus".
const char* ExtensionOf(TAudioFormat Format);
// The encoder a format needs ("" for WAV, which is written here); "flac", "lame", "oggenc", "opusenc".
const char* EncoderOf(TAudioFormat Format);
// The full path of Program on PATH, "" when there is none.
std::string ProgramOnPath(const std::string& Program);

// The tone's layout: its sample rate and channels (each channel a tone of its own pitch).
struct TToneShape {
  int Rate = 44100;
  int Channels = 1;
};

// Writes a 16-bit WAV of a tone (440 Hz in the first channel), Milliseconds long.
void WriteToneWav(const std::string& HostPath, int Milliseconds, TToneShape Shape = {});

// Makes HostPath: the tone, encoded in Format with Tags set by the encoder's own options (a WAV stays
// untagged). "" when made; otherwise why not, starting "missing encoder" when it is not installed.
std::string MakeTaggedAudio(TAudioFormat Format, const std::string& HostPath, const TAudioTags& Tags,
                            int Milliseconds = 1000, TToneShape Shape = {});

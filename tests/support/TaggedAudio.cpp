// The tone, its WAV form and the encoders' command lines.
#include "tests/support/TaggedAudio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "tests/support/Spawn.h"

namespace {

// Synthesises a sine tone as 16-bit PCM WAV and, for every other format, hands it to a
// command-line encoder. MakeTaggedAudio drives the rest: it finds the encoder on PATH, writes the
// tone beside the target, runs the encoder with arguments that carry the tags, waits, and deletes
// the tone. Tags travel only in those arguments, so a plain WAV drops them. Failures come back as
// text and success as an empty string.
void PutLe(std::ofstream& Out, std::uint32_t Value, int Bytes) {
  // Lowest byte first, whatever the host's byte order: 44100 (0xAC44) in 4 bytes goes out as 44 AC
  // 00 00. Bytes must not exceed 4, the width of Value.
  for (int I = 0; I < Bytes; ++I)
    Out.put(static_cast<char>((Value >> (8 * I)) & 0xFF));
}

// The encoder's arguments that set each tag given, then the input and the output.
std::vector<std::string> EncoderArgs(TAudioFormat Format, const TAudioTags& T, const std::string& Wav,
                                     const std::string& Out) {
  std::vector<std::string> A;
  // Each item becomes one argument of its own, so a tag with spaces needs no quoting; the order of
  // the calls is the order on the command line.
  const auto Add = [&A](std::initializer_list<std::string> Items) { A.insert(A.end(), Items); };
  const auto Number = [](int N) { return std::to_string(N); };
  switch (Format) {
  case TAudioFormat::Flac:
  case TAudioFormat::Ogg:
  case TAudioFormat::Opus: {
    // Vorbis comments, the same fields for the three; each encoder names its option.
    const std::string Tag = Format == TAudioFormat::Flac  ? "-T"
                            : Format == TAudioFormat::Ogg ? "-c"
                                                          : "--comment";
    const auto Comment = [&](const std::string& Field, const std::string& Value) {
      // An empty value adds no field at all, rather than an empty one.
      if (!Value.empty()) Add({Tag, Field + "=" + Value});
    };
    Comment("ARTIST", T.Artist);
    Comment("ALBUMARTIST", T.AlbumArtist);
    Comment("ALBUM", T.Album);
    Comment("TITLE", T.Title);
    Comment("GENRE", T.Genre);
    // Zero means not set for the three numbers, so a real 0 cannot be written.
    if (T.Track) Comment("TRACKNUMBER", Number(T.Track));
    if (T.Disc) Comment("DISCNUMBER", Number(T.Disc));
    if (T.Year) Comment("DATE", Number(T.Year));
    if (Format == TAudioFormat::Flac) Add({"--silent", "--force", "-o", Out, Wav});
    if (Format == TAudioFormat::Ogg) Add({"--quiet", "-o", Out, Wav});
    // opusenc takes its output as the last positional argument, not through -o.
    if (Format == TAudioFormat::Opus) Add({"--quiet", Wav, Out});
    break;
  }
  case TAudioFormat::Mp3:
    // ID3v2 only, as players write today; the album artist and the disc as their frames.
    Add({"--quiet", "--id3v2-only"});
    if (!T.Artist.empty()) Add({"--ta", T.Artist});
    if (!T.Album.empty()) Add({"--tl", T.Album});
    if (!T.Title.empty()) Add({"--tt", T.Title});
    if (!T.Genre.empty()) Add({"--tg", T.Genre});
    if (T.Track) Add({"--tn", Number(T.Track)});
    if (T.Year) Add({"--ty", Number(T.Year)});
    if (!T.AlbumArtist.empty()) Add({"--tv", "TPE2=" + T.AlbumArtist});
    if (T.Disc) Add({"--tv", "TPOS=" + Number(T.Disc)});
    Add({Wav, Out});
    break;
  case TAudioFormat::Wav:
    break;
  }
  return A;
}

} // namespace

const char* ExtensionOf(TAudioFormat Format) {
  switch (Format) {
  case TAudioFormat::Wav:
    return "wav";
  case TAudioFormat::Flac:
    return "flac";
  case TAudioFormat::Mp3:
    return "mp3";
  case TAudioFormat::Ogg:
    return "ogg";
  case TAudioFormat::Opus:
    return "opus";
  }
  return "";
}

const char* EncoderOf(TAudioFormat Format) {
  switch (Format) {
  case TAudioFormat::Wav:
    return "";
  case TAudioFormat::Flac:
    return "flac";
  case TAudioFormat::Mp3:
    return "lame";
  case TAudioFormat::Ogg:
    return "oggenc";
  case TAudioFormat::Opus:
    return "opusenc";
  }
  return "";
}

std::string ProgramOnPath(const std::string& Program) {
  const char* Path = std::getenv("PATH");
  // An unset PATH and an empty one both fall back to the usual system folders.
  std::stringstream Folders(Path != nullptr && *Path != '\0' ? Path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string Folder; std::getline(Folders, Folder, ':');) {
    // An empty entry traditionally means the current folder; here it is skipped.
    if (Folder.empty()) continue;
    const std::string Candidate = Folder + "/" + Program;
    if (::access(Candidate.c_str(), X_OK) == 0) return Candidate;
  }
  return "";
}

void WriteToneWav(const std::string& HostPath, int Milliseconds, TToneShape Shape) {
  const auto Rate = static_cast<std::uint32_t>(Shape.Rate);
  const auto Channels = static_cast<std::uint32_t>(Shape.Channels);
  // In 64 bits: the product passes 32 bits for a tone of more than 97 seconds.
  const auto Samples =
      static_cast<std::uint32_t>(std::uint64_t{Rate} * static_cast<std::uint64_t>(Milliseconds) / 1000);
  // Two bytes per sample and channel: 1000 ms at 44100 Hz in mono is 44100 samples, so 88200
  // bytes.
  const std::uint32_t DataBytes = Samples * 2 * Channels;
  std::ofstream Out(HostPath, std::ios::binary | std::ios::trunc);
  Out.write("RIFF", 4);
  // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the fmt chunk, 8 for the data
  // header, then the samples.
  PutLe(Out, 36 + DataBytes, 4);
  Out.write("WAVEfmt ", 8);
  PutLe(Out, 16, 4);
  PutLe(Out, 1, 2); // PCM
  PutLe(Out, Channels, 2);
  PutLe(Out, Rate, 4);
  PutLe(Out, Rate * 2 * Channels, 4);
  PutLe(Out, 2 * Channels, 2);
  PutLe(Out, 16, 2);
  Out.write("data", 4);
  PutLe(Out, DataBytes, 4);
  for (std::uint32_t I = 0; I < Samples; ++I)
    for (std::uint32_t C = 0; C < Channels; ++C) {
      // Each channel is 110 Hz above the one before (440, 550, ...), and the 0.3 amplitude peaks
      // near 9830, well inside 16 bits.
      const double Value = 0.3 * std::sin(2 * M_PI * 440.0 * (1 + 0.25 * C) * I / Rate);
      // Through int16_t first, so that negative samples keep their two's complement bits: -1 is
      // written as FF FF.
      PutLe(Out, static_cast<std::uint16_t>(static_cast<std::int16_t>(Value * 32767)), 2);
    }
}

std::string MakeTaggedAudio(TAudioFormat Format, const std::string& HostPath, const TAudioTags& Tags,
                            int Milliseconds, TToneShape Shape) {
  if (Format == TAudioFormat::Wav) {
    WriteToneWav(HostPath, Milliseconds, Shape);
    return "";
  }
  // Looked up before anything is written, so a missing encoder leaves no file behind.
  const std::string Encoder = ProgramOnPath(EncoderOf(Format));
  if (Encoder.empty())
    return std::string("missing encoder ") + EncoderOf(Format) + " (scripts/setup installs it)";
  const std::string Wav = HostPath + ".tone.wav";
  WriteToneWav(Wav, Milliseconds, Shape);
  const pid_t Child = SpawnProgram(Encoder, EncoderArgs(Format, Tags, Wav, HostPath), [] {
    // The encoders' banners and progress are not the test's output.
    const int Null = ::open("/dev/null", O_WRONLY);
    // Error messages are dropped too, so the exit code is all that a failure reports.
    if (Null >= 0) {
      ::dup2(Null, 1);
      ::dup2(Null, 2);
    }
  });
  // The encoder reads the tone while it runs, so the tone is deleted only after this wait, whether
  // or not the encoding succeeded.
  const int Exit = WaitForExit(Child);
  ::unlink(Wav.c_str());
  if (Exit != 0) return std::string(EncoderOf(Format)) + " failed with exit " + std::to_string(Exit);
  return "";
}

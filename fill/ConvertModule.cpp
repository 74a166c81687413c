// The conversion module: decodes a source with libsndfile and encodes it as MPEG-1 Layer III at a
// constant bitrate with LAME, the copy's tags as ID3v2.4 (or ID3v2.3) by TagLib. Loaded at run time, so that
// only the runs whose settings convert link these libraries; it reads the source only through the caller's
// ReadAt, so that the caller's errors keep their cause.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <lame/lame.h>
#include <sndfile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>

#include "fill/ConvertValues.h"
#include "fill/CoverImage.h"

namespace {

// libsndfile's view of the caller's open file: read only.
struct TVirtualSource {
  const TTagSource& Source;
  sf_count_t Position = 0;
  bool Failed = false;
};

sf_count_t SourceLength(void* Data) {
  return static_cast<TVirtualSource*>(Data)->Source.Length;
}

sf_count_t SourceSeek(sf_count_t Offset, int Whence, void* Data) {
  auto& V = *static_cast<TVirtualSource*>(Data);
  const sf_count_t Base = Whence == SEEK_SET ? 0 : Whence == SEEK_CUR ? V.Position : V.Source.Length;
  V.Position = std::clamp<sf_count_t>(Base + Offset, 0, V.Source.Length);
  return V.Position;
}

sf_count_t SourceRead(void* Buffer, sf_count_t Count, void* Data) {
  auto& V = *static_cast<TVirtualSource*>(Data);
  if (Count <= 0 || V.Position >= V.Source.Length) return 0;
  const std::int64_t Got =
      V.Source.ReadAt(V.Source.Context, V.Position, Buffer, static_cast<std::size_t>(Count));
  if (Got < 0) {
    V.Failed = true;
    return 0;
  }
  V.Position += Got;
  return Got;
}

sf_count_t SourceWrite(const void*, sf_count_t, void*) {
  return 0;
}
sf_count_t SourceTell(void* Data) {
  return static_cast<TVirtualSource*>(Data)->Position;
}

struct TCloseSound {
  void operator()(SNDFILE* File) const { sf_close(File); }
};
using TSound = std::unique_ptr<SNDFILE, TCloseSound>;

struct TCloseLame {
  void operator()(lame_global_flags* Flags) const { lame_close(Flags); }
};
using TLame = std::unique_ptr<lame_global_flags, TCloseLame>;

const char* FormatName(int Format) {
  switch (Format & SF_FORMAT_TYPEMASK) {
  case SF_FORMAT_FLAC:
    return "flac";
  case SF_FORMAT_OGG:
    return (Format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? "opus" : "ogg";
  case SF_FORMAT_WAV:
  case SF_FORMAT_WAVEX:
  case SF_FORMAT_RF64:
    return "wav";
  case SF_FORMAT_AIFF:
    return "aiff";
  case SF_FORMAT_MPEG:
    return "mp3";
  default:
    return "";
  }
}

constexpr const char* kUnreadable = "the file could not be read";

// Opens the source for decoding; null with Facts' reason when it cannot be.
TSound OpenSound(TVirtualSource& Virtual, TAudioFacts& Facts) {
  SF_VIRTUAL_IO Io{SourceLength, SourceSeek, SourceRead, SourceWrite, SourceTell};
  SF_INFO Info{};
  TSound Sound(sf_open_virtual(&Io, SFM_READ, &Info, &Virtual));
  Facts = TAudioFacts();
  if (Virtual.Failed) {
    Facts.Reason = kUnreadable;
    Facts.Transient = true;
    return nullptr;
  }
  if (!Sound) {
    Facts.Reason = std::string("it cannot be decoded: ") + sf_strerror(nullptr);
    return nullptr;
  }
  if (Info.channels <= 0 || Info.samplerate <= 0) {
    Facts.Reason = "it cannot be decoded: it holds no audio";
    return nullptr;
  }
  Facts.Read = true;
  Facts.Format = FormatName(Info.format);
  Facts.Frames = Info.frames;
  Facts.SampleRate = Info.samplerate;
  Facts.Channels = Info.channels;
  return Sound;
}

// MPEG-1 Layer III's rates; any other is resampled to 44.1 kHz.
int OutputRateFor(int Rate) {
  return Rate == 32000 || Rate == 44100 || Rate == 48000 ? Rate : 44100;
}

// Mono stays mono, stereo stereo; more channels fold into two: the first two as left and right, each
// further one into both at half weight, the sum scaled back to full scale.
void MixDown(const float* In, int Channels, sf_count_t Frames, std::vector<float>& Out) {
  Out.resize(static_cast<std::size_t>(Frames) * 2);
  const float Scale = 1.0f / (1.0f + 0.5f * static_cast<float>(Channels - 2));
  for (sf_count_t F = 0; F < Frames; ++F) {
    const float* Frame = In + F * Channels;
    float Shared = 0;
    for (int C = 2; C < Channels; ++C)
      Shared += 0.5f * Frame[C];
    Out[2 * F] = (Frame[0] + Shared) * Scale;
    Out[2 * F + 1] = (Frame[1] + Shared) * Scale;
  }
}

void Quiet(const char*, va_list) {}

// LAME at a constant bitrate, at the quality its command uses by default.
TLame MakeEncoder(const TAudioFacts& Facts, int OutChannels, int OutRate, int BitrateKbps) {
  TLame Lame(lame_init());
  if (!Lame) return nullptr;
  lame_set_errorf(Lame.get(), Quiet);
  lame_set_debugf(Lame.get(), Quiet);
  lame_set_msgf(Lame.get(), Quiet);
  lame_set_in_samplerate(Lame.get(), Facts.SampleRate);
  lame_set_num_channels(Lame.get(), OutChannels);
  lame_set_out_samplerate(Lame.get(), OutRate);
  lame_set_mode(Lame.get(), OutChannels == 1 ? MONO : JOINT_STEREO);
  lame_set_VBR(Lame.get(), vbr_off);
  lame_set_brate(Lame.get(), BitrateKbps);
  lame_set_quality(Lame.get(), 3);
  lame_set_bWriteVbrTag(Lame.get(), 1);
  if (lame_init_params(Lame.get()) < 0) return nullptr;
  return Lame;
}

// As UTF-8 in ID3v2.4. ID3v2.3 has no UTF-8: its text is Latin-1 where that holds it, which TagLib
// writes as UTF-16 with its BOM where it does not.
void AddText(TagLib::ID3v2::Tag& Tag, const char* Id, const std::string& Text, int Version) {
  auto Frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
      TagLib::ByteVector(Id), Version == 3 ? TagLib::String::Latin1 : TagLib::String::UTF8);
  Frame->setText(TagLib::String(Text, TagLib::String::UTF8));
  Tag.addFrame(Frame.release()); // the tag owns its frames
}

// Count bytes at Offset, all of them within the source.
bool ReadExact(const TTagSource& Source, std::int64_t Offset, void* Buffer, std::size_t Count) {
  return Offset >= 0 && Offset + static_cast<std::int64_t>(Count) <= Source.Length &&
         Source.ReadAt(Source.Context, Offset, Buffer, Count) == static_cast<std::int64_t>(Count);
}

std::uint32_t BigEndian(const unsigned char* Bytes, int Count) {
  std::uint32_t Value = 0;
  for (int I = 0; I < Count; ++I)
    Value = Value << 8 | Bytes[I];
  return Value;
}

struct TSourceCover {
  std::string Mime;
  std::vector<unsigned char> Data;
};

// A PICTURE block's body: its type, then its MIME type, description, four sizes and picture.
bool ReadPictureBlock(const std::vector<unsigned char>& Body, std::uint32_t& Kind, TSourceCover& Cover) {
  std::size_t At = 0;
  const auto Field = [&Body, &At](std::uint32_t& Value) {
    if (At + 4 > Body.size()) return false;
    Value = BigEndian(Body.data() + At, 4);
    At += 4;
    return true;
  };
  std::uint32_t MimeLength = 0, DescriptionLength = 0, Length = 0;
  if (!Field(Kind) || !Field(MimeLength) || MimeLength > Body.size() - At) return false;
  Cover.Mime.assign(Body.begin() + static_cast<std::ptrdiff_t>(At),
                    Body.begin() + static_cast<std::ptrdiff_t>(At + MimeLength));
  At += MimeLength;
  if (!Field(DescriptionLength) || DescriptionLength > Body.size() - At) return false;
  At += DescriptionLength + 16; // the description, then width, height, depth and colours
  if (At > Body.size() || !Field(Length) || Length > Body.size() - At) return false;
  Cover.Data.assign(Body.begin() + static_cast<std::ptrdiff_t>(At),
                    Body.begin() + static_cast<std::ptrdiff_t>(At + Length));
  return Length > 0;
}

// The front cover of a FLAC source (its first picture where none is marked front), read through the
// caller's ReadAt; false when it holds none or is no FLAC.
bool FlacCover(const TTagSource& Source, TSourceCover& Cover) {
  unsigned char Head[10];
  std::int64_t At = 0;
  if (!ReadExact(Source, 0, Head, sizeof Head)) return false;
  // An ID3v2 tag put before the stream: its synch-safe size, and its footer.
  if (Head[0] == 'I' && Head[1] == 'D' && Head[2] == '3') {
    At = 10 + ((Head[6] & 0x7F) << 21 | (Head[7] & 0x7F) << 14 | (Head[8] & 0x7F) << 7 | (Head[9] & 0x7F)) +
         ((Head[5] & 0x10) != 0 ? 10 : 0);
    if (!ReadExact(Source, At, Head, 4)) return false;
  }
  if (Head[0] != 'f' || Head[1] != 'L' || Head[2] != 'a' || Head[3] != 'C') return false;
  At += 4;
  constexpr std::uint32_t kPicture = 6, kFrontCover = 3, kMostBytes = 16 << 20;
  bool Found = false;
  for (;;) {
    unsigned char Block[4];
    if (!ReadExact(Source, At, Block, sizeof Block)) return Found;
    const std::uint32_t Length = BigEndian(Block + 1, 3);
    At += 4;
    if ((Block[0] & 0x7F) == kPicture && Length <= kMostBytes) {
      std::vector<unsigned char> Body(Length);
      std::uint32_t Kind = 0;
      TSourceCover Read;
      if (ReadExact(Source, At, Body.data(), Body.size()) && ReadPictureBlock(Body, Kind, Read) &&
          (!Found || Kind == kFrontCover)) {
        Cover = std::move(Read);
        Found = true;
        if (Kind == kFrontCover) return true;
      }
    }
    At += Length;
    if ((Block[0] & 0x80) != 0) return Found;
  }
}

// The source's cover as its front cover, fitted within Max x Max; none when it has no cover.
void AddCover(TagLib::ID3v2::Tag& Tag, const TTagSource& Source, int Max) {
  TSourceCover Cover;
  if (!FlacCover(Source, Cover)) return;
  TFittedCover Fitted = FitCover(Cover.Data, Max);
  // One that cannot be read lands as it is, as a copied file's does.
  if (Fitted.Scaled) {
    Cover.Data = std::move(Fitted.Jpeg);
    Cover.Mime = "image/jpeg";
  }
  auto Frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
  Frame->setTextEncoding(TagLib::String::Latin1);
  Frame->setMimeType(TagLib::String(Cover.Mime, TagLib::String::Latin1));
  Frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
  Frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(Cover.Data.data()),
                                       static_cast<unsigned>(Cover.Data.size())));
  Tag.addFrame(Frame.release());
}

// TagLib renders ID3v2.3 with TDRC as TYER.
std::vector<unsigned char> RenderId3(const TTags& Tags, const TCopyTagAsk& Ask, const TTagSource* Source) {
  const int Version = Ask.Id3Version;
  TagLib::ID3v2::Tag Tag;
  const auto Text = [&Tag, Version](const char* Id, const std::optional<std::string>& Value) {
    if (Value && !Value->empty()) AddText(Tag, Id, *Value, Version);
  };
  const auto Number = [&Tag, Version](const char* Id, const std::optional<int>& Value) {
    if (Value && *Value > 0) AddText(Tag, Id, std::to_string(*Value), Version);
  };
  Text("TIT2", Tags.Title);
  Text("TPE1", Tags.Artist);
  Text("TALB", Tags.Album);
  Text("TPE2", Tags.AlbumArtist);
  Text("TCON", Tags.Genre);
  Number("TRCK", Tags.Track);
  Number("TPOS", Tags.Disc);
  Number("TDRC", Tags.Year);
  if (Source != nullptr && Ask.CoverMax > 0) AddCover(Tag, *Source, Ask.CoverMax);
  if (Tag.frameList().isEmpty()) return {};
  const TagLib::ByteVector Bytes = Tag.render(Version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
  return std::vector<unsigned char>(Bytes.begin(), Bytes.end());
}

// Decodes the whole source into Out->Bytes, after the tag already there.
void Encode(const TConvertJob& Job, SNDFILE* Sound, TVirtualSource& Virtual, TConvertOut& Out) {
  const TAudioFacts& Facts = Out.Source;
  Out.OutputChannels = Facts.Channels == 1 ? 1 : 2;
  Out.OutputRate = OutputRateFor(Facts.SampleRate);
  const TLame Lame = MakeEncoder(Facts, Out.OutputChannels, Out.OutputRate, Job.BitrateKbps);
  if (!Lame) {
    Out.Reason = "the MP3 encoder refuses its settings";
    return;
  }
  const std::size_t TagBytes = Out.Bytes.size();
  constexpr sf_count_t kBlock = 8192;
  std::vector<float> Pcm(static_cast<std::size_t>(kBlock * Facts.Channels));
  std::vector<float> Stereo;
  std::vector<unsigned char> Mp3(static_cast<std::size_t>(kBlock + kBlock / 4 + 7200));
  const auto Append = [&Out, &Mp3](int Made) {
    Out.Bytes.insert(Out.Bytes.end(), Mp3.begin(), Mp3.begin() + Made);
  };
  std::int64_t Done = 0;
  for (;;) {
    if (Job.Stopped != nullptr && Job.Stopped(Job.Context)) {
      Out.Stopped = true;
      return;
    }
    const sf_count_t Got = sf_readf_float(Sound, Pcm.data(), kBlock);
    if (Got <= 0) break;
    const float* Interleaved = Pcm.data();
    if (Facts.Channels > 2) {
      MixDown(Pcm.data(), Facts.Channels, Got, Stereo);
      Interleaved = Stereo.data();
    }
    const int Made =
        Out.OutputChannels == 1
            ? lame_encode_buffer_ieee_float(Lame.get(), Interleaved, Interleaved, static_cast<int>(Got),
                                            Mp3.data(), static_cast<int>(Mp3.size()))
            : lame_encode_buffer_interleaved_ieee_float(Lame.get(), Interleaved, static_cast<int>(Got),
                                                        Mp3.data(), static_cast<int>(Mp3.size()));
    if (Made < 0) {
      Out.Reason = "the MP3 encoder failed (" + std::to_string(Made) + ")";
      return;
    }
    Append(Made);
    Done += Got;
    if (Job.Progress != nullptr) Job.Progress(Job.Context, Done);
  }
  if (Virtual.Failed) {
    Out.Reason = kUnreadable;
    Out.Transient = true;
    return;
  }
  // A stream cut short is damaged; an MP3's length is its decoder's estimate, to a frame or so.
  const std::int64_t Slack = Facts.Format == "mp3" ? Facts.Frames / 100 + 4608 : 0;
  if (sf_error(Sound) != SF_ERR_NO_ERROR || (Facts.Frames > 0 && Done + Slack < Facts.Frames)) {
    Out.Reason = "it cannot be decoded: its audio is damaged";
    return;
  }
  const int Flushed = lame_encode_flush(Lame.get(), Mp3.data(), static_cast<int>(Mp3.size()));
  if (Flushed < 0) {
    Out.Reason = "the MP3 encoder failed (" + std::to_string(Flushed) + ")";
    return;
  }
  Append(Flushed);
  // The first frame LAME made is a blank one for its summary frame (the stream's length for players
  // and its gapless delays): put the summary in its place.
  unsigned char Summary[2880];
  const std::size_t SummaryBytes = lame_get_lametag_frame(Lame.get(), Summary, sizeof Summary);
  if (SummaryBytes > 0 && SummaryBytes <= sizeof Summary && TagBytes + SummaryBytes <= Out.Bytes.size())
    std::copy(Summary, Summary + SummaryBytes, Out.Bytes.begin() + static_cast<std::ptrdiff_t>(TagBytes));
  Out.Done = true;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int TrovamelConvertModuleVersion() {
  return kConvertModuleVersion;
}

extern "C" __attribute__((visibility("default"))) void TrovamelProbeAudio(const TTagSource* Source,
                                                                          TAudioFacts* Out) {
  TVirtualSource Virtual{*Source};
  OpenSound(Virtual, *Out);
}

extern "C" __attribute__((visibility("default"))) void TrovamelRenderId3(const TTagSource* Source,
                                                                         const TTags* Tags,
                                                                         const TCopyTagAsk* Ask,
                                                                         std::vector<unsigned char>* Out) {
  try {
    *Out = RenderId3(*Tags, *Ask, Source);
  } catch (const std::exception&) {
    Out->clear();
  }
}

extern "C" __attribute__((visibility("default"))) void TrovamelConvertMp3(const TConvertJob* Job,
                                                                          TConvertOut* Out) {
  *Out = TConvertOut();
  try {
    TVirtualSource Virtual{*Job->Source};
    const TSound Sound = OpenSound(Virtual, Out->Source);
    if (!Sound) {
      Out->Reason = Out->Source.Reason;
      Out->Transient = Out->Source.Transient;
      return;
    }
    if (Job->Tags != nullptr) Out->Bytes = RenderId3(*Job->Tags, Job->TagAsk, Job->Source);
    // Room for the whole MP3 at once, where the length is known and of a track's size.
    const double Seconds = static_cast<double>(Out->Source.Frames) / Out->Source.SampleRate;
    if (Seconds > 0 && Seconds < 6 * 3600)
      Out->Bytes.reserve(Out->Bytes.size() + static_cast<std::size_t>(Seconds * Job->BitrateKbps * 125) +
                         8192);
    Encode(*Job, Sound.get(), Virtual, *Out);
    if (!Out->Done) Out->Bytes = std::vector<unsigned char>();
  } catch (const std::exception& E) {
    *Out = TConvertOut();
    Out->Reason = std::string("the conversion failed: ") + E.what();
  }
}

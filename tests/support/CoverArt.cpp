// Pictures made with libjpeg and libpng; covers put in by metaflac and TagLib; bytes walked by hand.
#include "tests/support/CoverArt.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "tests/support/Spawn.h"
#include "tests/support/TaggedAudio.h"

namespace {

// The four quarters' colours.
const std::uint8_t kQuarter[4][3] = {{220, 30, 30}, {30, 200, 40}, {40, 50, 210}, {250, 250, 250}};

// Pixels lie row by row, three bytes each and without padding, as both encoders below read them.
// The fixed seed makes equal arguments give equal pixels. Noise must not be negative, since the
// distribution needs its lower bound first.
std::vector<std::uint8_t> QuarterPixels(int Width, int Height, int Noise = 0) {
  std::vector<std::uint8_t> Pixels(static_cast<std::size_t>(Width) * Height * 3);
  std::minstd_rand Random(7);
  std::uniform_int_distribution<int> Off(-Noise, Noise);
  for (int Y = 0; Y < Height; ++Y)
    for (int X = 0; X < Width; ++X) {
      // Q counts left to right, then down: 0 and 1 on top, 2 and 3 below. With an odd size the
      // middle column and row go right and down: at Width 5, X = 2 is already in the right half.
      const int Q = (Y >= Height / 2 ? 2 : 0) + (X >= Width / 2 ? 1 : 0);
      std::uint8_t* Pixel = &Pixels[(static_cast<std::size_t>(Y) * Width + X) * 3];
      // The clamp keeps a noisy value from wrapping in its byte: 250 + 10 is stored as 255, not 4.
      for (int C = 0; C < 3; ++C)
        Pixel[C] =
            static_cast<std::uint8_t>(std::clamp(kQuarter[Q][C] + (Noise > 0 ? Off(Random) : 0), 0, 255));
    }
  return Pixels;
}

// Manager must stay the first member: Fail gets a pointer to it from libjpeg and casts that back
// to the whole struct.
struct TJpegFailure {
  jpeg_error_mgr Manager;
  std::jmp_buf Back;
};

// libjpeg expects error_exit not to return, and its default one ends the process. This jumps back
// to the setjmp in JpegFacts instead.
void Fail(j_common_ptr Info) {
  std::longjmp(reinterpret_cast<TJpegFailure*>(Info->err)->Back, 1);
}

// Takes the low Bits of each byte, most significant byte first. With Bits 7 the bytes 00 00 02 01
// give 2 * 128 + 1 = 257; with 8 they give 513. The caller makes sure that At + Bytes stays within
// B.
std::uint32_t BigEndian(const TBytes& B, std::size_t At, int Bytes, int Bits = 8) {
  std::uint32_t Value = 0;
  for (int I = 0; I < Bytes; ++I)
    Value = (Value << Bits) | (B[At + static_cast<std::size_t>(I)] & ((1u << Bits) - 1));
  return Value;
}

// The size in the tag's header counts neither the 10 bytes of that header nor the 10 of a footer,
// which flag 0x10 announces. A stored size of 257 thus ends at 267, or at 277 with a footer. 0
// means there is no tag, so callers can use it as the start of the audio.
std::size_t Id3v2End(const TBytes& Mp3) {
  if (Mp3.size() < 10 || std::memcmp(Mp3.data(), "ID3", 3) != 0) return 0;
  return 10 + BigEndian(Mp3, 6, 4, 7) + ((Mp3[5] & 0x10) != 0 ? 10 : 0);
}

bool HasId3v1(const TBytes& Mp3) {
  return Mp3.size() >= 128 && std::memcmp(Mp3.data() + Mp3.size() - 128, "TAG", 3) == 0;
}

// Each metadata block of the FLAC: its type and where its body lies; At ends past the last block.
template <typename TVisit> std::size_t WalkFlac(const TBytes& Flac, TVisit Visit) {
  if (Flac.size() < 4 || std::memcmp(Flac.data(), "fLaC", 4) != 0) throw std::runtime_error("not a FLAC");
  std::size_t At = 4;
  // Last is read before the visit, so the block that carries the flag is still visited. A header
  // of 84 00 00 28 is the last block, type 4, with a body of 40 bytes, and moves At on by 44.
  for (bool Last = false; !Last;) {
    Last = (Flac[At] & 0x80) != 0;
    const std::size_t Length = BigEndian(Flac, At + 1, 3);
    Visit(Flac[At] & 0x7F, At + 4, Length);
    At += 4 + Length;
  }
  return At;
}

} // namespace

TBytes MakeJpeg(int Width, int Height, int Noise) {
  const std::vector<std::uint8_t> Pixels = QuarterPixels(Width, Height, Noise);
  jpeg_compress_struct Info;
  jpeg_error_mgr Errors;
  // The error manager has to be in place before the create call, which may already report through
  // it.
  Info.err = jpeg_std_error(&Errors);
  jpeg_create_compress(&Info);
  unsigned char* Out = nullptr;
  unsigned long Size = 0;
  // With Out null, libjpeg allocates the buffer itself and grows it as needed. Out and Size are
  // final only after jpeg_finish_compress, and the buffer is then ours to free.
  jpeg_mem_dest(&Info, &Out, &Size);
  Info.image_width = static_cast<JDIMENSION>(Width);
  Info.image_height = static_cast<JDIMENSION>(Height);
  Info.input_components = 3;
  Info.in_color_space = JCS_RGB;
  // The defaults depend on in_color_space, so it is set first; the quality comes after, or the
  // defaults would replace it.
  jpeg_set_defaults(&Info);
  // TRUE keeps the quantization values within the 8 bits baseline JPEG allows.
  jpeg_set_quality(&Info, 85, TRUE);
  jpeg_start_compress(&Info, TRUE);
  // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
  while (Info.next_scanline < Info.image_height) {
    JSAMPROW Row = const_cast<JSAMPLE*>(&Pixels[static_cast<std::size_t>(Info.next_scanline) * Width * 3]);
    jpeg_write_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_compress(&Info);
  jpeg_destroy_compress(&Info);
  TBytes Result(Out, Out + Size);
  std::free(Out);
  return Result;
}

TBytes MakePng(int Width, int Height) {
  const std::vector<std::uint8_t> Pixels = QuarterPixels(Width, Height);
  png_image Image;
  std::memset(&Image, 0, sizeof Image);
  Image.version = PNG_IMAGE_VERSION;
  Image.width = static_cast<png_uint_32>(Width);
  Image.height = static_cast<png_uint_32>(Height);
  Image.format = PNG_FORMAT_RGB;
  png_alloc_size_t Size = 0;
  // Without a buffer this call only works out the size; the second one writes, and sets Size to
  // the bytes really used. A row stride of 0 means rows without padding.
  if (!png_image_write_to_memory(&Image, nullptr, &Size, 0, Pixels.data(), 0, nullptr))
    throw std::runtime_error(Image.message);
  TBytes Result(Size);
  if (!png_image_write_to_memory(&Image, Result.data(), &Size, 0, Pixels.data(), 0, nullptr))
    throw std::runtime_error(Image.message);
  Result.resize(Size);
  return Result;
}

TPictureFacts JpegFacts(const TBytes& Picture) {
  TPictureFacts Facts;
  // Declared ahead of the setjmp, so that a jump back does not leave its scope and its memory is
  // still freed on return.
  std::vector<std::uint8_t> Pixels;
  jpeg_decompress_struct Info;
  TJpegFailure Failure;
  Info.err = jpeg_std_error(&Failure.Manager);
  Failure.Manager.error_exit = Fail;
  // Reached a second time, with 1, when Fail jumps here. A fresh result is returned because Facts
  // may be half filled, and locals changed since the setjmp have no dependable value after the
  // jump.
  if (setjmp(Failure.Back)) {
    jpeg_destroy_decompress(&Info);
    return TPictureFacts();
  }
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, Picture.data(), static_cast<unsigned long>(Picture.size()));
  jpeg_read_header(&Info, TRUE);
  // Must stand between these two calls: reading the header picks a default output colour space,
  // and starting the decoder fixes it.
  Info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&Info);
  Facts.Width = static_cast<int>(Info.output_width);
  Facts.Height = static_cast<int>(Info.output_height);
  Facts.Baseline = !Info.progressive_mode && !Info.arith_code && Info.data_precision == 8;
  Pixels.resize(static_cast<std::size_t>(Facts.Width) * Facts.Height * 3);
  while (Info.output_scanline < Info.output_height) {
    JSAMPROW Row = &Pixels[static_cast<std::size_t>(Info.output_scanline) * Facts.Width * 3];
    jpeg_read_scanlines(&Info, &Row, 1);
  }
  jpeg_finish_decompress(&Info);
  jpeg_destroy_decompress(&Info);
  // Set only once the whole picture has decoded, so an error on the way leaves it false.
  Facts.Jpeg = true;
  for (int Q = 0; Q < 4; ++Q) {
    // Q % 2 picks the column and Q / 2 the row, in the order of kQuarter. At Width 700 the samples
    // are at X = 175 and 175 + 350 = 525, far from the edges between colours.
    const int X = Facts.Width / 4 + (Q % 2) * Facts.Width / 2;
    const int Y = Facts.Height / 4 + (Q / 2) * Facts.Height / 2;
    std::memcpy(Facts.Quarters[Q], &Pixels[(static_cast<std::size_t>(Y) * Facts.Width + X) * 3], 3);
  }
  return Facts;
}

TBytes ReadBytes(const std::string& HostPath) {
  std::ifstream In(HostPath, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& HostPath, const TBytes& Bytes) {
  std::ofstream Out(HostPath, std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}

std::string AddFlacCover(const std::string& HostPath, const TBytes& Picture, const std::string& Size) {
  const std::string Tool = ProgramOnPath("metaflac");
  if (Tool.empty()) return "missing encoder metaflac (scripts/setup installs flac)";
  const std::string PictureFile = HostPath + ".cover";
  WriteBytes(PictureFile, Picture);
  // The fields are type, MIME, description, size and file. A Size of 700x700x24 gives
  // "3|image/jpeg||700x700x24|a.flac.cover"; an empty one gives "3||||a.flac.cover". The picture
  // file may go only after the wait, as metaflac reads it while running.
  const int Exit = WaitForExit(
      SpawnProgram(Tool, {"--import-picture-from=3|" + std::string(Size.empty() ? "" : "image/jpeg") + "||" +
                              Size + "|" + PictureFile,
                          HostPath}));
  ::unlink(PictureFile.c_str());
  return Exit == 0 ? "" : "metaflac failed with exit " + std::to_string(Exit);
}

void RetagAsId3v24(const std::string& HostPath, const std::string& Title, const TBytes& Picture,
                   bool WithId3v1) {
  TagLib::MPEG::File File(HostPath.c_str(), false);
  // True creates the tag when the file has none, so Tag can be used without a check.
  TagLib::ID3v2::Tag* Tag = File.ID3v2Tag(true);
  if (!Title.empty()) Tag->setTitle(TagLib::String(Title, TagLib::String::UTF8));
  if (!Picture.empty()) {
    auto* Frame = new TagLib::ID3v2::AttachedPictureFrame; // the tag owns its frames
    Frame->setMimeType("image/jpeg");
    Frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    Frame->setPicture(TagLib::ByteVector(reinterpret_cast<const char*>(Picture.data()),
                                         static_cast<unsigned int>(Picture.size())));
    Tag->addFrame(Frame);
  }
  // Copies the common fields, so it has to follow setTitle for the ID3v1 tag to carry the new
  // title.
  if (WithId3v1) TagLib::Tag::duplicate(Tag, File.ID3v1Tag(true), true);
  const int Tags = TagLib::MPEG::File::ID3v2 | (WithId3v1 ? TagLib::MPEG::File::ID3v1 : 0);
  // StripOthers removes the tags not named in Tags, so without WithId3v1 an ID3v1 tag already
  // there is dropped.
  if (!File.save(Tags, TagLib::File::StripOthers, TagLib::ID3v2::v4))
    throw std::runtime_error("TagLib could not save " + HostPath);
}

namespace {

bool IsOpus(const std::string& HostPath) {
  return HostPath.size() > 5 && HostPath.substr(HostPath.size() - 5) == ".opus";
}

} // namespace

std::vector<TBytes> XiphCovers(const std::string& HostPath) {
  std::vector<TBytes> Covers;
  // Copies the bytes out, since the pictures belong to the comment and go with the File at the end
  // of its branch.
  const auto Take = [&](TagLib::Ogg::XiphComment* Comment) {
    for (const TagLib::FLAC::Picture* Picture : Comment->pictureList()) {
      const TagLib::ByteVector Data = Picture->data();
      Covers.emplace_back(Data.begin(), Data.end());
    }
  };
  if (IsOpus(HostPath)) {
    TagLib::Ogg::Opus::File File(HostPath.c_str(), false);
    Take(File.tag());
  } else {
    TagLib::Ogg::Vorbis::File File(HostPath.c_str(), false);
    Take(File.tag());
  }
  return Covers;
}

void AddXiphCover(const std::string& HostPath, const TBytes& Picture) {
  auto* Cover = new TagLib::FLAC::Picture; // the comment owns its pictures
  Cover->setType(TagLib::FLAC::Picture::FrontCover);
  Cover->setMimeType("image/jpeg");
  Cover->setData(TagLib::ByteVector(reinterpret_cast<const char*>(Picture.data()),
                                    static_cast<unsigned int>(Picture.size())));
  bool Saved = false;
  if (IsOpus(HostPath)) {
    TagLib::Ogg::Opus::File File(HostPath.c_str(), false);
    File.tag()->addPicture(Cover);
    Saved = File.save();
  } else {
    TagLib::Ogg::Vorbis::File File(HostPath.c_str(), false);
    File.tag()->addPicture(Cover);
    Saved = File.save();
  }
  if (!Saved) throw std::runtime_error("TagLib could not save " + HostPath);
}

// A packet is cut into segments of 255 bytes and ends with a shorter one: 600 bytes are 255, 255,
// 90, and 510 are 255, 255, 0. Packet lives outside the page loop, so one that runs over a page's
// end goes on in the next. Pages are joined in file order, whatever stream they belong to.
std::vector<TBytes> OggPackets(const TBytes& Ogg) {
  std::vector<TBytes> Packets;
  TBytes Packet;
  for (std::size_t At = 0; At + 27 <= Ogg.size();) {
    if (std::memcmp(&Ogg[At], "OggS", 4) != 0) throw std::runtime_error("not an Ogg page");
    const std::size_t Segments = Ogg[At + 26];
    std::size_t Data = At + 27 + Segments;
    for (std::size_t S = 0; S < Segments; ++S) {
      const std::size_t Length = Ogg[At + 27 + S];
      Packet.insert(Packet.end(), Ogg.begin() + static_cast<std::ptrdiff_t>(Data),
                    Ogg.begin() + static_cast<std::ptrdiff_t>(Data + Length));
      Data += Length;
      if (Length < 255) Packets.push_back(std::move(Packet)), Packet.clear();
    }
    At = Data;
  }
  return Packets;
}

std::vector<TBytes> FlacCovers(const TBytes& Flac) {
  std::vector<TBytes> Covers;
  WalkFlac(Flac, [&](int Type, std::size_t At, std::size_t) {
    if (Type != 6) return;
    // Type, MIME and description with their lengths, four numbers, then the data's length and data.
    std::size_t P = At + 4;
    // With the MIME type "image/jpeg" and no description, P goes from At + 4 to At + 18, At + 22
    // and At + 38, where the data's length stands; the data starts at At + 42.
    P += 4 + BigEndian(Flac, P, 4);
    P += 4 + BigEndian(Flac, P, 4);
    P += 16;
    const std::size_t Length = BigEndian(Flac, P, 4);
    Covers.emplace_back(Flac.begin() + static_cast<std::ptrdiff_t>(P + 4),
                        Flac.begin() + static_cast<std::ptrdiff_t>(P + 4 + Length));
  });
  return Covers;
}

TBytes FlacAudio(const TBytes& Flac) {
  // The visitor does nothing; only the end of the walk is wanted.
  const std::size_t End = WalkFlac(Flac, [](int, std::size_t, std::size_t) {});
  return TBytes(Flac.begin() + static_cast<std::ptrdiff_t>(End), Flac.end());
}

TBytes Mp3Audio(const TBytes& Mp3) {
  const std::size_t End = Mp3.size() - (HasId3v1(Mp3) ? 128 : 0);
  return TBytes(Mp3.begin() + static_cast<std::ptrdiff_t>(Id3v2End(Mp3)),
                Mp3.begin() + static_cast<std::ptrdiff_t>(End));
}

TBytes Id3v1Of(const TBytes& Mp3) {
  return HasId3v1(Mp3) ? TBytes(Mp3.end() - 128, Mp3.end()) : TBytes();
}

// Found tells a frame with an empty body from a missing one, as both return no bytes.
TBytes Id3Frame(const TBytes& Mp3, const char* Id, bool& Found) {
  Found = false;
  const std::size_t End = Id3v2End(Mp3);
  if (End == 0) return {};
  // ID3v2.4 sizes are synch-safe; ID3v2.3's are plain.
  const int Bits = Mp3[3] == 4 ? 7 : 8;
  // A zero where an id should start is padding, so no frames follow. Each frame has a 10-byte
  // header, which its size leaves out.
  for (std::size_t At = 10; At + 10 <= End && Mp3[At] != 0;) {
    const std::size_t Size = BigEndian(Mp3, At + 4, 4, Bits);
    if (std::memcmp(&Mp3[At], Id, 4) == 0) {
      Found = true;
      return TBytes(Mp3.begin() + static_cast<std::ptrdiff_t>(At + 10),
                    Mp3.begin() + static_cast<std::ptrdiff_t>(At + 10 + Size));
    }
    At += 10 + Size;
  }
  return {};
}

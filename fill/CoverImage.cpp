// Decoding a JPEG or PNG cover, and writing the shrunk one as a baseline JPEG.
#include "fill/CoverImage.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <jpeglib.h>
#include <png.h>

#include "fill/ImageScale.h"

namespace {

constexpr int kJpegQuality = 90;

bool IsJpeg(std::span<const std::uint8_t> Bytes) {
  return Bytes.size() >= 3 && Bytes[0] == 0xFF && Bytes[1] == 0xD8 && Bytes[2] == 0xFF;
}

bool IsPng(std::span<const std::uint8_t> Bytes) {
  static const std::uint8_t Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  return Bytes.size() >= 8 && std::memcmp(Bytes.data(), Signature, 8) == 0;
}

// libjpeg's errors end in a jump back to the call that met them, never in exit().
struct TJpegError {
  jpeg_error_mgr Manager;
  std::jmp_buf Back;
  char Message[JMSG_LENGTH_MAX];
};

void JumpBack(j_common_ptr Info) {
  auto* Error = reinterpret_cast<TJpegError*>(Info->err);
  Error->Manager.format_message(Info, Error->Message);
  std::longjmp(Error->Back, 1);
}

void Quiet(j_common_ptr, int) {}

void SetUpErrors(TJpegError& Error) {
  jpeg_std_error(&Error.Manager);
  Error.Manager.error_exit = JumpBack;
  Error.Manager.emit_message = Quiet;
  Error.Message[0] = '\0';
}

// The largest reduction libjpeg decodes at (1/8, 1/4, 1/2) that still leaves Width x Height at least.
unsigned DecodeReduction(unsigned SourceWidth, unsigned SourceHeight, int Width, int Height) {
  for (unsigned Denominator = 8; Denominator > 1; Denominator /= 2)
    if ((SourceWidth + Denominator - 1) / Denominator >= static_cast<unsigned>(Width) &&
        (SourceHeight + Denominator - 1) / Denominator >= static_cast<unsigned>(Height))
      return Denominator;
  return 1;
}

// CMYK as libjpeg gives it (Adobe's writers store it inverted) to RGB, in place.
void CmykToRgb(std::vector<std::uint8_t>& Pixels, std::size_t Count, bool Inverted) {
  for (std::size_t I = 0; I < Count; ++I) {
    int C = Pixels[I * 4], M = Pixels[I * 4 + 1], Y = Pixels[I * 4 + 2], K = Pixels[I * 4 + 3];
    if (!Inverted) {
      C = 255 - C;
      M = 255 - M;
      Y = 255 - Y;
      K = 255 - K;
    }
    Pixels[I * 3] = static_cast<std::uint8_t>(C * K / 255);
    Pixels[I * 3 + 1] = static_cast<std::uint8_t>(M * K / 255);
    Pixels[I * 3 + 2] = static_cast<std::uint8_t>(Y * K / 255);
  }
  Pixels.resize(Count * 3);
}

// The JPEG's size from its header, and with Pixels its picture as RGB, decoded at the largest reduction
// libjpeg offers that still leaves its size fitted within Max x Max.
bool ReadJpeg(std::span<const std::uint8_t> Bytes, int Max, TRgbImage* Pixels, int& Width, int& Height,
              std::string& Reason) {
  jpeg_decompress_struct Info;
  TJpegError Error;
  Info.err = &Error.Manager;
  SetUpErrors(Error);
  // Every object the jump could skip is made before it: Pixels outlives the jump.
  if (setjmp(Error.Back)) {
    jpeg_destroy_decompress(&Info);
    Reason = std::string("the cover's JPEG cannot be read: ") + Error.Message;
    return false;
  }
  jpeg_create_decompress(&Info);
  jpeg_mem_src(&Info, Bytes.data(), static_cast<unsigned long>(Bytes.size()));
  jpeg_read_header(&Info, TRUE);
  Width = static_cast<int>(Info.image_width);
  Height = static_cast<int>(Info.image_height);
  if (Pixels == nullptr) {
    jpeg_destroy_decompress(&Info);
    return true;
  }
  int FitWidth = 0, FitHeight = 0;
  FitWithin(Width, Height, Max, FitWidth, FitHeight);
  const bool Cmyk = Info.jpeg_color_space == JCS_CMYK || Info.jpeg_color_space == JCS_YCCK;
  Info.out_color_space = Cmyk ? JCS_CMYK : JCS_RGB;
  Info.scale_num = 1;
  Info.scale_denom = DecodeReduction(Info.image_width, Info.image_height, FitWidth, FitHeight);
  jpeg_start_decompress(&Info);
  Pixels->Width = static_cast<int>(Info.output_width);
  Pixels->Height = static_cast<int>(Info.output_height);
  const std::size_t Row =
      static_cast<std::size_t>(Info.output_width) * static_cast<std::size_t>(Info.output_components);
  Pixels->Pixels.resize(Row * Info.output_height);
  while (Info.output_scanline < Info.output_height) {
    JSAMPROW Line = Pixels->Pixels.data() + Row * Info.output_scanline;
    jpeg_read_scanlines(&Info, &Line, 1);
  }
  const bool Inverted = Info.saw_Adobe_marker;
  jpeg_finish_decompress(&Info);
  jpeg_destroy_decompress(&Info);
  if (Cmyk) CmykToRgb(Pixels->Pixels, static_cast<std::size_t>(Pixels->Width) * Pixels->Height, Inverted);
  return true;
}

// The PNG's size, and with Pixels its picture as RGB (transparency over white).
bool ReadPng(std::span<const std::uint8_t> Bytes, TRgbImage* Pixels, int& Width, int& Height,
             std::string& Reason) {
  png_image Image;
  std::memset(&Image, 0, sizeof Image);
  Image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&Image, Bytes.data(), Bytes.size())) {
    Reason = std::string("the cover's PNG cannot be read: ") + Image.message;
    return false;
  }
  Width = static_cast<int>(Image.width);
  Height = static_cast<int>(Image.height);
  if (Pixels == nullptr) {
    png_image_free(&Image);
    return true;
  }
  Image.format = PNG_FORMAT_RGB;
  Pixels->Width = Width;
  Pixels->Height = Height;
  Pixels->Pixels.resize(PNG_IMAGE_SIZE(Image));
  const png_color White{255, 255, 255};
  if (!png_image_finish_read(&Image, &White, Pixels->Pixels.data(), 0, nullptr)) {
    Reason = std::string("the cover's PNG cannot be decoded: ") + Image.message;
    png_image_free(&Image);
    return false;
  }
  return true;
}

// Image as a baseline JPEG.
bool EncodeJpeg(const TRgbImage& Image, std::vector<std::uint8_t>& Jpeg, std::string& Reason) {
  jpeg_compress_struct Info;
  TJpegError Error;
  // libjpeg's buffer, kept where the jump leaves it readable.
  struct TBuffer {
    unsigned char* Bytes = nullptr;
    unsigned long Size = 0;
    ~TBuffer() { std::free(Bytes); }
  };
  const auto Out = std::make_unique<TBuffer>();
  Info.err = &Error.Manager;
  SetUpErrors(Error);
  if (setjmp(Error.Back)) {
    jpeg_destroy_compress(&Info);
    Reason = std::string("the cover could not be written as JPEG: ") + Error.Message;
    return false;
  }
  jpeg_create_compress(&Info);
  jpeg_mem_dest(&Info, &Out->Bytes, &Out->Size);
  Info.image_width = static_cast<JDIMENSION>(Image.Width);
  Info.image_height = static_cast<JDIMENSION>(Image.Height);
  Info.input_components = 3;
  Info.in_color_space = JCS_RGB;
  // The defaults are baseline (sequential, Huffman); optimised tables keep it so, only smaller.
  jpeg_set_defaults(&Info);
  jpeg_set_quality(&Info, kJpegQuality, TRUE);
  Info.optimize_coding = TRUE;
  jpeg_start_compress(&Info, TRUE);
  const std::size_t Row = static_cast<std::size_t>(Image.Width) * 3;
  while (Info.next_scanline < Info.image_height) {
    // libjpeg reads the row only.
    JSAMPROW Line = const_cast<JSAMPLE*>(Image.Pixels.data() + Row * Info.next_scanline);
    jpeg_write_scanlines(&Info, &Line, 1);
  }
  jpeg_finish_compress(&Info);
  jpeg_destroy_compress(&Info);
  Jpeg.assign(Out->Bytes, Out->Bytes + Out->Size);
  return true;
}

} // namespace

TFittedCover FitCover(std::span<const std::uint8_t> Cover, int Max) {
  TFittedCover Result;
  const bool Jpeg = IsJpeg(Cover);
  if (!Jpeg && !IsPng(Cover)) {
    Result.Reason = "the cover is neither JPEG nor PNG";
    return Result;
  }
  int Width = 0, Height = 0;
  if (Jpeg ? !ReadJpeg(Cover, Max, nullptr, Width, Height, Result.Reason)
           : !ReadPng(Cover, nullptr, Width, Height, Result.Reason))
    return Result;
  int FitWidth = 0, FitHeight = 0;
  FitWithin(Width, Height, Max, FitWidth, FitHeight);
  Result.Width = Width;
  Result.Height = Height;
  if (FitWidth == Width && FitHeight == Height) return Result;
  TRgbImage Decoded;
  if (Jpeg ? !ReadJpeg(Cover, Max, &Decoded, Width, Height, Result.Reason)
           : !ReadPng(Cover, &Decoded, Width, Height, Result.Reason))
    return Result;
  if (!EncodeJpeg(AreaAverage(Decoded, FitWidth, FitHeight), Result.Jpeg, Result.Reason)) return Result;
  Result.Scaled = true;
  Result.Width = FitWidth;
  Result.Height = FitHeight;
  return Result;
}

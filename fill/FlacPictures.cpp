// The FLAC's metadata blocks walked by hand; each picture parsed and rendered by TagLib.
#include "fill/FlacPictures.h"

#include <cstring>

#include <taglib/flacpicture.h>

#include "fill/CoverImage.h"

namespace {

constexpr std::uint8_t kPictureBlock = 6;
constexpr std::size_t kBlockHeader = 4;

// Where the FLAC's own bytes start: after an ID3v2 tag some writers put first, else 0.
std::size_t FlacStart(std::span<const std::uint8_t> File) {
  if (File.size() < 10 || std::memcmp(File.data(), "ID3", 3) != 0) return 0;
  // Four synch-safe bytes of size, then a footer when its flag is set.
  std::size_t Size = 0;
  for (int I = 6; I < 10; ++I)
    Size = (Size << 7) | (File[static_cast<std::size_t>(I)] & 0x7F);
  return 10 + Size + ((File[5] & 0x10) != 0 ? 10 : 0);
}

std::size_t BlockLength(std::span<const std::uint8_t> File, std::size_t At) {
  return (std::size_t{File[At + 1]} << 16) | (std::size_t{File[At + 2]} << 8) | File[At + 3];
}

// Picture block Block rendered with its cover fitted; empty when it keeps its bytes.
TagLib::ByteVector FittedPicture(std::span<const std::uint8_t> Block, int Max, TRewritten& Out) {
  TagLib::FLAC::Picture Picture(TagLib::ByteVector(reinterpret_cast<const char*>(Block.data()),
                                                   static_cast<unsigned int>(Block.size())));
  const TagLib::ByteVector& Data = Picture.data();
  const TFittedCover Fitted =
      FitCover({reinterpret_cast<const std::uint8_t*>(Data.data()), Data.size()}, Max);
  if (!Fitted.Reason.empty() && Out.CoversKept++ == 0) Out.CoverReason = Fitted.Reason;
  if (!Fitted.Scaled) return {};
  Picture.setData(TagLib::ByteVector(reinterpret_cast<const char*>(Fitted.Jpeg.data()),
                                     static_cast<unsigned int>(Fitted.Jpeg.size())));
  Picture.setMimeType("image/jpeg");
  Picture.setWidth(Fitted.Width);
  Picture.setHeight(Fitted.Height);
  Picture.setColorDepth(24);
  Picture.setNumColors(0);
  ++Out.CoversScaled;
  return Picture.render();
}

} // namespace

bool IsFlac(std::span<const std::uint8_t> File) {
  const std::size_t Start = FlacStart(File);
  return File.size() >= Start + 4 && std::memcmp(File.data() + Start, "fLaC", 4) == 0;
}

void FitFlacPictures(std::span<const std::uint8_t> File, int CoverMax, TRewritten& Out) {
  std::vector<std::uint8_t> Result;
  std::size_t At = FlacStart(File) + 4;
  Result.assign(File.begin(), File.begin() + static_cast<std::ptrdiff_t>(At));
  bool Last = false;
  while (!Last) {
    if (At + kBlockHeader > File.size() || At + kBlockHeader + BlockLength(File, At) > File.size()) {
      Out = TRewritten();
      Out.Reason = "its metadata blocks run past the file's end";
      return;
    }
    Last = (File[At] & 0x80) != 0;
    const std::size_t Length = BlockLength(File, At);
    const auto Block = File.subspan(At + kBlockHeader, Length);
    const TagLib::ByteVector Fitted =
        (File[At] & 0x7F) == kPictureBlock ? FittedPicture(Block, CoverMax, Out) : TagLib::ByteVector();
    // A block's length has 24 bits: a picture that would not fit them keeps its bytes.
    if (Fitted.isEmpty() || Fitted.size() >= (1u << 24)) {
      Result.insert(Result.end(), File.begin() + static_cast<std::ptrdiff_t>(At),
                    File.begin() + static_cast<std::ptrdiff_t>(At + kBlockHeader + Length));
    } else {
      const std::uint32_t Size = Fitted.size();
      Result.insert(Result.end(), {File[At], static_cast<std::uint8_t>(Size >> 16),
                                   static_cast<std::uint8_t>(Size >> 8), static_cast<std::uint8_t>(Size)});
      Result.insert(Result.end(), Fitted.begin(), Fitted.end());
      Out.Changed = true;
    }
    At += kBlockHeader + Length;
  }
  if (!Out.Changed) return;
  Result.insert(Result.end(), File.begin() + static_cast<std::ptrdiff_t>(At), File.end());
  Out.Bytes = std::move(Result);
}

// The comment packet's pictures read, fitted and saved by TagLib over the file's bytes in memory.
#include "fill/OggPictures.h"

#include <cstring>
#include <memory>

#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "fill/CoverImage.h"

namespace {

// The first page's packet starts after its 27-byte header and one segment length (a header packet
// is one segment).
constexpr std::size_t kFirstPacket = 28;

// The size is checked first, so that neither compare reads past the end of a short file:
// "OpusHead" needs at least 28 + 8 = 36 bytes.
bool FirstPacketIs(std::span<const std::uint8_t> File, const char* Magic) {
  const std::size_t Length = std::strlen(Magic);
  return File.size() >= kFirstPacket + Length && std::memcmp(File.data(), "OggS", 4) == 0 &&
         std::memcmp(File.data() + kFirstPacket, Magic, Length) == 0;
}

} // namespace

bool IsVorbisOrOpus(std::span<const std::uint8_t> File) {
  return FirstPacketIs(File, "\x01vorbis") || FirstPacketIs(File, "OpusHead");
}

// Whatever does not open with "OpusHead" is read as Vorbis, so callers ask IsVorbisOrOpus first.
// When no cover is scaled, Out gets no bytes and Changed is left as it came.
void FitOggPictures(std::span<const std::uint8_t> File, int CoverMax, TRewritten& Out) {
  // The stream works on its own copy of the bytes, so saving leaves File as it was. It is declared
  // before Ogg because the file object keeps a pointer to it and must be destroyed first.
  TagLib::ByteVectorStream Stream(
      TagLib::ByteVector(reinterpret_cast<const char*>(File.data()), static_cast<unsigned int>(File.size())));
  std::unique_ptr<TagLib::Ogg::File> Ogg;
  TagLib::Ogg::XiphComment* Comment = nullptr;
  if (FirstPacketIs(File, "OpusHead")) {
    // False skips reading the audio properties, which nothing here uses.
    auto Opus = std::make_unique<TagLib::Ogg::Opus::File>(&Stream, false);
    // The tag is taken while the pointer still has its own type; it belongs to the file object and
    // lives as long as Ogg.
    Comment = Opus->tag();
    Ogg = std::move(Opus);
  } else {
    auto Vorbis = std::make_unique<TagLib::Ogg::Vorbis::File>(&Stream, false);
    Comment = Vorbis->tag();
    Ogg = std::move(Vorbis);
  }
  if (!Ogg->isValid() || Comment == nullptr) {
    Out.Reason = "its comment packet cannot be read";
    return;
  }
  bool Shrunk = false;
  // The tag owns the pictures: each is changed where it lies.
  for (TagLib::FLAC::Picture* Picture : Comment->pictureList()) {
    const TagLib::ByteVector& Data = Picture->data();
    const TFittedCover Fitted =
        FitCover({reinterpret_cast<const std::uint8_t*>(Data.data()), Data.size()}, CoverMax);
    // Each cover with a reason is counted, but only the first one's reason is kept.
    if (!Fitted.Reason.empty() && Out.CoversKept++ == 0) Out.CoverReason = Fitted.Reason;
    if (!Fitted.Scaled) continue;
    Picture->setData(TagLib::ByteVector(reinterpret_cast<const char*>(Fitted.Jpeg.data()),
                                        static_cast<unsigned int>(Fitted.Jpeg.size())));
    // The picture block states type, size and depth beside the data, so they must change along
    // with it to describe the new JPEG.
    Picture->setMimeType("image/jpeg");
    Picture->setWidth(Fitted.Width);
    Picture->setHeight(Fitted.Height);
    Picture->setColorDepth(24);
    Picture->setNumColors(0);
    ++Out.CoversScaled;
    Shrunk = true;
  }
  if (!Shrunk) return;
  if (!Ogg->save()) {
    // Starting afresh drops the counts of scaled covers, as none of them reaches the result.
    Out = TRewritten();
    Out.Reason = "its comment packet could not be written again";
    return;
  }
  // The save wrote into the stream's buffer, which now holds the whole new file.
  const TagLib::ByteVector& Saved = *Stream.data();
  Out.Bytes.assign(Saved.begin(), Saved.end());
  Out.Changed = true;
}

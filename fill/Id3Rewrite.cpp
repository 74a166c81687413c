// The ID3v2 tag read and rendered by TagLib, over the file's bytes in memory.
#include "fill/Id3Rewrite.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include "fill/CoverImage.h"

namespace {

using TagLib::ByteVector;

std::span<const std::uint8_t> BytesOf(const ByteVector& Bytes) {
  return {reinterpret_cast<const std::uint8_t*>(Bytes.data()), Bytes.size()};
}

// Every APIC frame's picture fitted within Max x Max; true when one was shrunk.
bool FitPictures(TagLib::ID3v2::Tag& Tag, int Max, TRewritten& Out) {
  bool Shrunk = false;
  for (TagLib::ID3v2::Frame* Frame : Tag.frameList("APIC")) {
    auto* Picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(Frame);
    if (Picture == nullptr) continue;
    const TFittedCover Fitted = FitCover(BytesOf(Picture->picture()), Max);
    if (!Fitted.Reason.empty()) {
      if (Out.CoversKept++ == 0) Out.CoverReason = Fitted.Reason;
      continue;
    }
    if (!Fitted.Scaled) continue;
    Picture->setPicture(ByteVector(reinterpret_cast<const char*>(Fitted.Jpeg.data()),
                                   static_cast<unsigned int>(Fitted.Jpeg.size())));
    Picture->setMimeType("image/jpeg");
    ++Out.CoversScaled;
    Shrunk = true;
  }
  return Shrunk;
}

// Each frame that carries text asks for Latin-1: TagLib writes ID3v2.3 text that Latin-1 cannot hold as
// UTF-16 with its BOM, and would write UTF-8 text as UTF-16 even where Latin-1 holds it.
void LatinWhereItFits(TagLib::ID3v2::Tag& Tag) {
  using namespace TagLib::ID3v2;
  constexpr auto Latin1 = TagLib::String::Latin1;
  for (Frame* F : Tag.frameList()) {
    if (auto* Text = dynamic_cast<TextIdentificationFrame*>(F))
      Text->setTextEncoding(Latin1);
    else if (auto* Comment = dynamic_cast<CommentsFrame*>(F))
      Comment->setTextEncoding(Latin1);
    else if (auto* Picture = dynamic_cast<AttachedPictureFrame*>(F))
      Picture->setTextEncoding(Latin1);
    else if (auto* Lyrics = dynamic_cast<UnsynchronizedLyricsFrame*>(F))
      Lyrics->setTextEncoding(Latin1);
    else if (auto* Link = dynamic_cast<UserUrlLinkFrame*>(F))
      Link->setTextEncoding(Latin1);
  }
}

} // namespace

void RewriteMp3(std::span<const std::uint8_t> File, const TRewriteAsk& Ask, TRewritten& Out) {
  // Only a tag at the start is rendered anew: one elsewhere is left to the bytes that follow.
  if (File.size() < TagLib::ID3v2::Header::size() || File[0] != 'I' || File[1] != 'D' || File[2] != '3')
    return;
  const ByteVector Bytes(reinterpret_cast<const char*>(File.data()), static_cast<unsigned int>(File.size()));
  TagLib::ByteVectorStream Stream(Bytes);
  TagLib::MPEG::File Mp3(&Stream, TagLib::ID3v2::FrameFactory::instance(), false);
  TagLib::ID3v2::Tag* Tag = Mp3.isValid() && Mp3.hasID3v2Tag() ? Mp3.ID3v2Tag() : nullptr;
  if (Tag == nullptr) {
    Out.Reason = "its ID3v2 tag cannot be read";
    return;
  }
  const std::size_t TagEnd = Tag->header()->completeTagSize();
  if (TagEnd > File.size()) {
    Out.Reason = "its ID3v2 tag runs past the file's end";
    return;
  }
  const unsigned Major = Tag->header()->majorVersion();
  const bool Downgrade = Ask.Id3v23 && Major != 3;
  const bool Shrunk = Ask.CoverMax > 0 && FitPictures(*Tag, Ask.CoverMax, Out);
  if (!Downgrade && !Shrunk) return;
  // A tag of ID3v2.3 stays one; any other is rendered as TagLib's own, ID3v2.4, unless asked for 2.3.
  const bool AsV23 = Ask.Id3v23 || Major == 3;
  if (AsV23) LatinWhereItFits(*Tag);
  const ByteVector Rendered = Tag->render(AsV23 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4);
  Out.Bytes.reserve(Rendered.size() + File.size() - TagEnd);
  Out.Bytes.assign(Rendered.begin(), Rendered.end());
  Out.Bytes.insert(Out.Bytes.end(), File.begin() + static_cast<std::ptrdiff_t>(TagEnd), File.end());
  Out.TagRendered = true;
  Out.Changed = true;
}

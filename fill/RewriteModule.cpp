// The rewrite module: an MP3's tag as ID3v2.3 and embedded covers fitted within a square, each a step
// from a file's bytes in memory to the bytes that land. Loaded at run time, so that only the runs whose
// settings ask for it link TagLib, libjpeg and libpng.
#include <exception>
#include <string>

#include "fill/FlacPictures.h"
#include "fill/Id3Rewrite.h"
#include "fill/OggPictures.h"
#include "fill/RewriteValues.h"
#include "fill/TagLibQuiet.h"

namespace {

const TTagLibSilence Silenced;

bool EndsWithMp3(const char* Name) {
  const std::string Text = Name;
  if (Text.size() < 4) return false;
  std::string End = Text.substr(Text.size() - 4);
  for (char& C : End)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return End == ".mp3";
}

} // namespace

extern "C" __attribute__((visibility("default"))) int TrovamelRewriteModuleVersion() {
  return kRewriteModuleVersion;
}

extern "C" __attribute__((visibility("default"))) void
TrovamelRewrite(const TRewriteSource* Source, const TRewriteAsk* Ask, TRewritten* Out) {
  *Out = TRewritten();
  try {
    const std::span<const std::uint8_t> File(Source->Data, Source->Length);
    if (IsFlac(File)) {
      if (Ask->CoverMax > 0) FitFlacPictures(File, Ask->CoverMax, *Out);
    } else if (IsVorbisOrOpus(File)) {
      if (Ask->CoverMax > 0) FitOggPictures(File, Ask->CoverMax, *Out);
    } else if (EndsWithMp3(Source->Name)) {
      RewriteMp3(File, *Ask, *Out);
    }
  } catch (const std::exception& E) {
    *Out = TRewritten();
    Out->Reason = std::string("it could not be rewritten: ") + E.what();
  }
}

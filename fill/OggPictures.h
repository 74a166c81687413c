// An Ogg Vorbis or Opus file's covers (METADATA_BLOCK_PICTURE in its comment packet) fitted (part of
// the rewrite module): TagLib renders the comment packet again and pages it; the audio packets stay as
// they were, their pages numbered on.
#pragma once

#include <cstdint>
#include <span>

#include "fill/RewriteValues.h"

// True when File is an Ogg stream whose first packet is Vorbis's or Opus's header.
bool IsVorbisOrOpus(std::span<const std::uint8_t> File);
// Out holds the new file when a cover was shrunk (Out.Changed).
void FitOggPictures(std::span<const std::uint8_t> File, int CoverMax, TRewritten& Out);

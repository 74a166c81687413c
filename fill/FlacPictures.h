// A FLAC's PICTURE blocks with each cover fitted (part of the rewrite module); every other metadata
// block and the audio frames follow byte for byte.
#pragma once

#include <cstdint>
#include <span>

#include "fill/RewriteValues.h"

// True when File is a FLAC (its stream marker, after any ID3v2 tag put before it).
bool IsFlac(std::span<const std::uint8_t> File);
// Out holds the new file when a cover was shrunk (Out.Changed).
void FitFlacPictures(std::span<const std::uint8_t> File, int CoverMax, TRewritten& Out);

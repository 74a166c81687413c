// An MP3's ID3v2 tag rendered anew (part of the rewrite module): as ID3v2.3 when asked, and with its
// covers fitted; the audio frames and any tag at the end (ID3v1, APE) follow byte for byte.
#pragma once

#include <cstdint>
#include <span>

#include "fill/RewriteValues.h"

// Out holds the new file when anything changed (Out.Changed); an MP3 without an ID3v2 tag, or whose tag
// is already as asked, stays as it is.
void RewriteMp3(std::span<const std::uint8_t> File, const TRewriteAsk& Ask, TRewritten& Out);

// An embedded cover fitted within a square: a JPEG or PNG larger than Max x Max decoded (libjpeg-turbo,
// libpng), shrunk with our area-average filter, and written again as a baseline JPEG. Part of the
// rewrite module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

struct TFittedCover {
  bool Scaled = false;            // Jpeg holds the new picture; otherwise the cover keeps its bytes
  std::vector<std::uint8_t> Jpeg; // baseline JPEG, when Scaled
  int Width = 0;                  // the picture's size as it now lands
  int Height = 0;
  std::string Reason; // set when the cover could not be read: it keeps its bytes
};

// Cover fitted within Max x Max, keeping its aspect; one within it already is left as it is.
TFittedCover FitCover(std::span<const std::uint8_t> Cover, int Max);

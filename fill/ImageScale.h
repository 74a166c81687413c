// Shrinking a picture to fit a square, with an area-average filter of our own: each pixel of the result
// is the mean of the source area it covers, partial pixels at its edges weighed by how much they cover.
#pragma once

#include <cstdint>
#include <vector>

// A picture as three bytes a pixel (red, green, blue), rows from the top.
struct TRgbImage {
  int Width = 0;
  int Height = 0;
  std::vector<std::uint8_t> Pixels;
};

// The size Width x Height takes once fitted within Max x Max keeping its aspect (rounded, each side at
// least 1); the same size when it fits already.
void FitWithin(int Width, int Height, int Max, int& FitWidth, int& FitHeight);

// Source shrunk to Width x Height, neither larger than the source's own.
TRgbImage AreaAverage(const TRgbImage& Source, int Width, int Height);

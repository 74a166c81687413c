// Covers and tags for tests of what lands: real JPEG and PNG pictures made with libjpeg and libpng, put
// into files by the tools (metaflac) or TagLib, and the byte-level facts the tests check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using TBytes = std::vector<std::uint8_t>;

// A Width x Height picture of four coloured quarters (red, green / blue, white), as a baseline JPEG or
// a PNG; with Noise, each value is off by up to that much at random, which makes a large JPEG.
TBytes MakeJpeg(int Width, int Height, int Noise = 0);
TBytes MakePng(int Width, int Height);

struct TPictureFacts {
  bool Jpeg = false;
  bool Baseline = false; // sequential and Huffman-coded, 8 bits
  int Width = 0;
  int Height = 0;
  // The colour decoded at the middle of each quarter, as RGB: top left, top right, bottom left, bottom
  // right.
  std::uint8_t Quarters[4][3] = {};
};
// What Picture is; Jpeg false when it is no JPEG libjpeg reads.
TPictureFacts JpegFacts(const TBytes& Picture);

TBytes ReadBytes(const std::string& HostPath);
void WriteBytes(const std::string& HostPath, const TBytes& Bytes);

// Adds Picture as the front cover of the FLAC at HostPath with metaflac, which reads its size from it
// unless Size gives one ("700x700x24", for a picture it cannot read); "" when done, else why not
// ("missing encoder metaflac" when it is not installed).
std::string AddFlacCover(const std::string& HostPath, const TBytes& Picture, const std::string& Size = "");
// Adds Picture as the front cover of the Ogg Vorbis or Opus file at HostPath (by its extension) with
// TagLib, as a METADATA_BLOCK_PICTURE comment.
void AddXiphCover(const std::string& HostPath, const TBytes& Picture);
// The covers of the Ogg Vorbis or Opus file at HostPath, as TagLib reads them.
std::vector<TBytes> XiphCovers(const std::string& HostPath);
// The Ogg stream's packets, in order, each whole across its pages.
std::vector<TBytes> OggPackets(const TBytes& Ogg);
// Rewrites the MP3's tag at HostPath with TagLib as ID3v2.4 (TDRC for the year), with Title when not
// empty, Picture as its front cover when not empty, and an ID3v1 tag at the end when WithId3v1.
void RetagAsId3v24(const std::string& HostPath, const std::string& Title, const TBytes& Picture,
                   bool WithId3v1);

// The FLAC's covers, in order, from its PICTURE blocks; and its bytes after the last metadata block.
std::vector<TBytes> FlacCovers(const TBytes& Flac);
TBytes FlacAudio(const TBytes& Flac);
// The MP3's bytes between its ID3v2 tag and its ID3v1 tag (or its end); and its ID3v1 tag, if any.
TBytes Mp3Audio(const TBytes& Mp3);
TBytes Id3v1Of(const TBytes& Mp3);
// The body of the first ID3v2.3 or ID3v2.4 frame Id, empty when there is none; Found says which.
TBytes Id3Frame(const TBytes& Mp3, const char* Id, bool& Found);

// An MP3's frame headers read without any decoder: whether every frame is MPEG-1 Layer III at one
// bitrate and rate, and how many there are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TMp3Frames {
  std::string Fault; // the first header that is not MPEG-1 Layer III at one bitrate and rate
  std::size_t TagBytes = 0;
  int Kbps = 0;
  int Rate = 0;
  bool Mono = false;
  std::int64_t Count = 0;
};

// The frames after the ID3v2 tag at the start, if any.
TMp3Frames ReadMp3Frames(const std::vector<unsigned char>& Bytes);

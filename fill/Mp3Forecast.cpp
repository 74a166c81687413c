// MPEG-1 Layer III frame arithmetic.
#include "fill/Mp3Forecast.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<int, 14> kBitrates = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
constexpr std::int64_t kFrameSamples = 1152;

} // namespace

bool IsMp3Bitrate(int Kbps) {
  return std::find(kBitrates.begin(), kBitrates.end(), Kbps) != kBitrates.end();
}

int Mp3RateFor(int SourceRate) {
  return SourceRate == 32000 || SourceRate == 44100 || SourceRate == 48000 ? SourceRate : 44100;
}

std::int64_t ForecastMp3Bytes(std::int64_t Frames, int SourceRate, int SourceChannels, int Kbps,
                              std::int64_t TagBytes) {
  if (SourceRate <= 0 || Frames < 0) return TagBytes;
  const std::int64_t Rate = Mp3RateFor(SourceRate);
  const std::int64_t Samples = Rate == SourceRate ? Frames : (Frames * Rate + SourceRate - 1) / SourceRate;
  // The encoder's lead (576 samples of delay and 529 of its filter bank); its flush pads the last frame
  // out to whole.
  constexpr std::int64_t kLead = 576 + 529;
  const std::int64_t AudioFrames = (Samples + kLead + kFrameSamples - 1) / kFrameSamples;
  // A frame holds 144 x bitrate / rate bytes; the fraction left over pads a frame by one byte each time
  // it adds up to a whole one.
  const std::int64_t Slots = 144 * std::int64_t{Kbps} * 1000;
  const std::int64_t Whole = Slots / Rate;
  const std::int64_t Fraction = Slots % Rate;
  // The summary frame, unpadded, where it fits: the header, the side information (17 bytes in mono, 32
  // else) and the encoder's 156 bytes of summary.
  const std::int64_t SideInfo = SourceChannels == 1 ? 17 : 32;
  std::int64_t Bytes = TagBytes + (Whole >= 4 + SideInfo + 156 ? Whole : 0);
  std::int64_t Lag = Fraction;
  for (std::int64_t F = 0; F < AudioFrames; ++F) {
    Bytes += Whole;
    if (Fraction == 0) continue;
    Lag -= Fraction;
    if (Lag < 0) {
      Lag += Rate;
      ++Bytes;
    }
  }
  return Bytes;
}

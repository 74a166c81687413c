// The frame headers, walked one by one.
#include "tests/support/Mp3Frames.h"

TMp3Frames ReadMp3Frames(const std::vector<unsigned char>& B) {
  TMp3Frames F;
  if (B.size() >= 10 && B[0] == 'I' && B[1] == 'D' && B[2] == '3')
    F.TagBytes = 10 + ((B[6] & 0x7Fu) << 21 | (B[7] & 0x7Fu) << 14 | (B[8] & 0x7Fu) << 7 | (B[9] & 0x7Fu)) +
                 ((B[5] & 0x10) != 0 ? 10 : 0);
  static constexpr int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int kRates[] = {44100, 48000, 32000, 0};
  std::size_t At = F.TagBytes;
  while (At < B.size()) {
    const std::string Where = "frame " + std::to_string(F.Count) + " at " + std::to_string(At);
    if (At + 4 > B.size() || B[At] != 0xFF || (B[At + 1] & 0xE0) != 0xE0)
      return F.Fault = Where + ": no sync", F;
    // Version bits 3 mean MPEG-1 and layer bits 1 mean Layer III: a second byte of FB passes both.
    if (((B[At + 1] >> 3) & 3) != 3 || ((B[At + 1] >> 1) & 3) != 1)
      return F.Fault = Where + ": not MPEG-1 Layer III", F;
    const int Kbps = kKbps[B[At + 2] >> 4];
    const int Rate = kRates[(B[At + 2] >> 2) & 3];
    const bool Mono = (B[At + 3] >> 6) == 3;
    // The tables hold 0 for indexes that name no usable value; stopping here also keeps the
    // division below from a zero rate.
    if (Kbps == 0 || Rate == 0) return F.Fault = Where + ": no bitrate or rate", F;
    if (F.Count == 0) F.Kbps = Kbps, F.Rate = Rate, F.Mono = Mono;
    if (Kbps != F.Kbps || Rate != F.Rate || Mono != F.Mono) return F.Fault = Where + ": another bitrate", F;
    // A frame's length, header included, rounded down, plus one byte when its padding bit is set:
    // 128 kbps at 44100 Hz gives 417 or 418.
    At += static_cast<std::size_t>(144000 * Kbps / Rate + ((B[At + 2] >> 1) & 1));
    ++F.Count;
  }
  // At moves by computed lengths, so a last frame with bytes missing leaves it past the end.
  if (At != B.size()) F.Fault = "the last frame is cut";
  return F;
}

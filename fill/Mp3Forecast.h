// The size of an MP3 before it is encoded: its frames, one by one, at a constant bitrate, and its tag.
#pragma once

#include <cstdint>

// MPEG-1 Layer III's constant bitrates, in kbps.
bool IsMp3Bitrate(int Kbps);
// The rate a source at SourceRate is encoded at: its own when MPEG-1 Layer III has it, else 44.1 kHz.
int Mp3RateFor(int SourceRate);

// What a conversion of Frames samples per channel at SourceRate in SourceChannels gives at Kbps, after a
// tag of TagBytes: the encoder's summary frame where it fits in one, then every audio frame of 1152
// samples (the encoder's delay and its flush included), each padded by a byte as the encoder pads it.
std::int64_t ForecastMp3Bytes(std::int64_t Frames, int SourceRate, int SourceChannels, int Kbps,
                              std::int64_t TagBytes);

// Random bits from the kernel, for seeds.
#pragma once

#include <cstdint>

// 64 bits from the kernel's random source, for a seed nobody gave.
std::uint64_t RandomSeed();

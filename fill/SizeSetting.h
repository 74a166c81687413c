// The "Size" setting's number format, apart from the worker so that it can be tested and fuzzed alone.
#pragma once

#include <cstdint>
#include <string>

// The "Size" setting as a signed 32-bit number: blanks, then decimal with optional sign in the signed
// 32-bit range, or "$", "x", "X", "0x", "0X" and hexadecimal digits taken as a 32-bit pattern
// ("$FFFFFFFF" is -1, "0x100" is 256). False when it is not a number ("", "250 MB", "-$10").
bool StrToSize(const std::string& Text, std::int32_t& Value);
// "all" in any case, blanks around it allowed: the budget is the room the target holds once cleared.
bool IsSizeAll(const std::string& Text);

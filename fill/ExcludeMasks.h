// Exclude0, Exclude1, ...: masks over a candidate's host path that leave it out of the fill. Our own
// rules, not the finder's: "*" crosses "/", "?" is one character, letters a to z ignore case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// True when Mask matches the whole of host path Path.
bool MaskMatches(std::string_view Mask, std::string_view Path);
// The index of the first of Masks that matches Path; -1 for none.
int FirstMatchingMask(const std::vector<std::string>& Masks, std::string_view Path);
// "" when Mask can match a host path; else why not, as the end of a sentence naming the key.
std::string ExcludeMaskFault(std::string_view Mask);

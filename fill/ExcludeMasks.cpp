// Matching the Exclude masks.
#include "fill/ExcludeMasks.h"

#include "platform/Ascii.h"

namespace {

// The bytes of the UTF-8 character that begins at At: "?" takes "é" whole.
std::size_t CharacterEnd(std::string_view Text, std::size_t At) {
  ++At;
  while (At < Text.size() && (static_cast<unsigned char>(Text[At]) & 0xC0) == 0x80)
    ++At;
  return At;
}

} // namespace

bool MaskMatches(std::string_view Mask, std::string_view Path) {
  // Greedy, going back only to the last "*": each later "*" can take what an earlier one would.
  std::size_t M = 0, P = 0;
  std::size_t StarAt = std::string_view::npos, StarPath = 0;
  while (P < Path.size()) {
    if (M < Mask.size() && Mask[M] == '*') {
      StarAt = M++;
      StarPath = P;
    } else if (M < Mask.size() && Mask[M] == '?') {
      ++M;
      P = CharacterEnd(Path, P);
    } else if (M < Mask.size() && AsciiLower(Mask[M]) == AsciiLower(Path[P])) {
      ++M;
      ++P;
    } else if (StarAt != std::string_view::npos) {
      M = StarAt + 1;
      P = StarPath = CharacterEnd(Path, StarPath);
    } else {
      return false;
    }
  }
  while (M < Mask.size() && Mask[M] == '*')
    ++M;
  return M == Mask.size();
}

int FirstMatchingMask(const std::vector<std::string>& Masks, std::string_view Path) {
  for (std::size_t I = 0; I < Masks.size(); ++I)
    if (MaskMatches(Masks[I], Path)) return static_cast<int>(I);
  return -1;
}

std::string ExcludeMaskFault(std::string_view Mask) {
  // Host paths are absolute: a mask that begins with anything else leaves out nothing.
  if (Mask[0] != '/' && Mask[0] != '*') return "begins with neither / nor *, so it matches no file";
  return "";
}

// Fuzzes the listing's mask rule against a plain set-of-positions matcher: name, a zero byte, mask.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "platform/Listing.h"

namespace {

bool IsContinuation(unsigned char C) {
  return (C & 0xC0) == 0x80;
}

// Index after the character starting at I; a character is a byte and the continuation bytes after it.
std::size_t NextChar(std::string_view S, std::size_t I) {
  ++I;
  while (I < S.size() && IsContinuation(static_cast<unsigned char>(S[I])))
    ++I;
  return I;
}

char Upper(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C;
}

// Every place in Name each prefix of Mask can reach, one mask character at a time: no shortcut to trust.
bool Reachable(std::string_view Name, std::string_view Mask) {
  std::vector<char> Here(Name.size() + 1, 0);
  Here[0] = 1;
  for (const char M : Mask) {
    std::vector<char> Next(Name.size() + 1, 0);
    for (std::size_t P = 0; P <= Name.size(); ++P) {
      if (M == '*') {
        if (Here[P] || Next[P]) {
          Next[P] = 1;
          if (P < Name.size()) Next[NextChar(Name, P)] = 1;
        }
        continue;
      }
      if (!Here[P] || P == Name.size()) continue;
      if (M == '?')
        Next[NextChar(Name, P)] = 1;
      else if (Upper(M) == Upper(Name[P]))
        Next[P + 1] = 1;
    }
    Here.swap(Next);
  }
  return Here[Name.size()] != 0;
}

// The documented rule: "*.*" takes every name, and a name without a dot is also tried as if it ended
// in one when the mask ends in "." or ".*".
bool Reference(const std::string& Name, const std::string& Mask) {
  if (Mask == "*.*" || Reachable(Name, Mask)) return true;
  const bool DotEnded = Mask.ends_with(".") || Mask.ends_with(".*");
  return DotEnded && Name.find('.') == std::string::npos && Reachable(Name + ".", Mask);
}

// Complete UTF-8 sequences only; a mask that splits a character has no meaning in characters.
bool WholeCharacters(std::string_view S) {
  std::size_t I = 0;
  while (I < S.size()) {
    const auto C = static_cast<unsigned char>(S[I]);
    const std::size_t Length = C < 0x80           ? 1
                               : (C >> 5) == 0x6  ? 2
                               : (C >> 4) == 0xE  ? 3
                               : (C >> 3) == 0x1E ? 4
                                                  : 0;
    if (Length == 0 || I + Length > S.size()) return false;
    for (std::size_t K = 1; K < Length; ++K)
      if (!IsContinuation(static_cast<unsigned char>(S[I + K]))) return false;
    I += Length;
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Input(reinterpret_cast<const char*>(Data), Size);
  const std::size_t Cut = Input.find('\0');
  const std::string Name = Input.substr(0, Cut);
  const std::string Mask = Cut == std::string::npos ? Name : Input.substr(Cut + 1);

  const bool Matches = MatchesListingMask(Name, Mask);
  if (WholeCharacters(Mask)) FUZZ_CHECK(Matches == Reference(Name, Mask));
  FUZZ_CHECK(MatchesListingMask(SwapCase(Name), Mask) == Matches);
  FUZZ_CHECK(MatchesListingMask(Name, "*"));
  FUZZ_CHECK(MatchesListingMask(Name, "*.*"));
  // Putting a star in front never loses a match.
  if (Matches) FUZZ_CHECK(MatchesListingMask(Name, "*" + Mask));
  return 0;
}

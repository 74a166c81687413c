// The listing's rules on names: the mask match and the order of entries.
#include "platform/ListingMask.h"

#include <algorithm>

#include "platform/Ascii.h"
#include "platform/Utf8.h"

namespace {

constexpr std::size_t kNpos = std::string_view::npos;

// Index after the character that starts at I: a UTF-8 sequence counts as one character, so "?"
// matches "é" and a star never gives back half of one.
std::size_t NextChar(std::string_view S, std::size_t I) {
  ++I;
  while (I < S.size() && IsUtf8Continuation(static_cast<unsigned char>(S[I])))
    ++I;
  return I;
}

// "*" and "?" matching without recursion. Only the last star is ever retried: taking each piece
// between stars at its earliest place never loses a match, so the work stays within
// name length x mask length and two saved positions.
bool WildcardMatch(std::string_view Name, std::string_view Mask) {
  std::size_t N = 0;
  std::size_t M = 0;
  std::size_t StarMask = kNpos; // mask index just after the last star seen
  std::size_t StarName = 0;     // name index that star currently stops at
  while (N < Name.size()) {
    if (M < Mask.size()) {
      const unsigned char C = static_cast<unsigned char>(Mask[M]);
      if (C == '*') {
        StarMask = ++M;
        StarName = N;
        continue;
      }
      if (C == '?') {
        N = NextChar(Name, N);
        ++M;
        continue;
      }
      if (AsciiUpper(C) == AsciiUpper(static_cast<unsigned char>(Name[N]))) {
        ++N;
        ++M;
        continue;
      }
    }
    if (StarMask == kNpos) return false;
    StarName = NextChar(Name, StarName);
    N = StarName;
    M = StarMask;
  }
  while (M < Mask.size() && Mask[M] == '*')
    ++M;
  return M == Mask.size();
}

} // namespace

TListingMask::TListingMask(std::string Mask) : FMask(std::move(Mask)) {
  const std::string_view M(FMask);
  FAll = M == "*" || M == "*.*";
  // A name without a dot is matched as if it ended in one: "mp3.*" and "*." both take "mp3".
  if (M.size() >= 2 && M.substr(M.size() - 2) == ".*") {
    FDotlessLength = M.size() - 2;
    FHasDotless = true;
  } else if (!M.empty() && M.back() == '.') {
    FDotlessLength = M.size() - 1;
    FHasDotless = true;
  }
  // The star can stop before any byte that does not continue a UTF-8 sequence, so for such a text
  // the general match reduces to comparing the name's end.
  FSuffix = M.size() >= 2 && M[0] == '*' && M.find_first_of("*?", 1) == kNpos &&
            !IsUtf8Continuation(static_cast<unsigned char>(M[1]));
}

bool TListingMask::Matches(std::string_view Name) const {
  if (FAll) return true;
  if (FSuffix) {
    const std::string_view Text = std::string_view(FMask).substr(1);
    if (Name.size() >= Text.size()) {
      const std::size_t From = Name.size() - Text.size();
      std::size_t I = 0;
      while (I < Text.size() && AsciiUpper(static_cast<unsigned char>(Name[From + I])) ==
                                    AsciiUpper(static_cast<unsigned char>(Text[I])))
        ++I;
      if (I == Text.size()) return true;
    }
  } else if (WildcardMatch(Name, FMask)) {
    return true;
  }
  return FHasDotless && Name.find('.') == kNpos &&
         WildcardMatch(Name, std::string_view(FMask).substr(0, FDotlessLength));
}

bool MatchesListingMask(const std::string& Name, const std::string& Mask) {
  return TListingMask(Mask).Matches(Name);
}

bool ListingNameBefore(std::string_view A, std::string_view B) {
  const std::size_t Common = std::min(A.size(), B.size());
  for (std::size_t I = 0; I < Common; ++I) {
    const unsigned char X = AsciiUpper(static_cast<unsigned char>(A[I]));
    const unsigned char Y = AsciiUpper(static_cast<unsigned char>(B[I]));
    if (X != Y) return X < Y;
  }
  if (A.size() != B.size()) return A.size() < B.size();
  return A < B;
}

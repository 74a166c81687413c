// Case of the letters A-Z and a-z only: the rule Windows names, masks and settings keys follow,
// whatever the bytes of other scripts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

constexpr bool IsAsciiLetter(char C) {
  return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

constexpr char AsciiUpper(char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 'a' + 'A') : C;
}

constexpr char AsciiLower(char C) {
  return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C;
}

// For comparisons that order bytes as unsigned, as the name sort does.
constexpr unsigned char AsciiUpper(unsigned char C) {
  return (C >= 'a' && C <= 'z') ? static_cast<unsigned char>(C - 'a' + 'A') : C;
}

inline std::string AsciiLowercased(std::string S) {
  for (char& C : S)
    C = AsciiLower(C);
  return S;
}

constexpr bool SameIgnoringAsciiCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (AsciiLower(A[I]) != AsciiLower(B[I])) return false;
  return true;
}

constexpr bool EndsWithIgnoringAsciiCase(std::string_view S, std::string_view Suffix) {
  return S.size() >= Suffix.size() && SameIgnoringAsciiCase(S.substr(S.size() - Suffix.size()), Suffix);
}

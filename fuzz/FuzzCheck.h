// Property checks for the fuzz targets: a broken property aborts, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#define FUZZ_CHECK(Condition)                                                                                \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #Condition);                  \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (0)

// The same text with the case of a to z swapped, the only letters whose case the matchers ignore.
inline std::string SwapCase(std::string S) {
  for (char& C : S)
    if (C >= 'a' && C <= 'z')
      C = static_cast<char>(C - 32);
    else if (C >= 'A' && C <= 'Z')
      C = static_cast<char>(C + 32);
  return S;
}

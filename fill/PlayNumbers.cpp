// Play numbers and their width.
#include "fill/PlayNumbers.h"

#include <algorithm>

#include "platform/Platform.h"

// Bounds the copies by candidates and budget, then counts digits: 20000 candidates, budget 5000
// and smallest 4 give at most 1250 copies, so 4 digits.
int PlayNumberWidth(int Candidates, std::int64_t Budget, std::int64_t Smallest) {
  const std::int64_t MostCopies = std::min<std::int64_t>(
      std::max(Candidates, 0), std::max<std::int64_t>(Budget, 0) / std::max<std::int64_t>(Smallest, 1));
  int Digits = 1;
  for (std::int64_t Rest = MostCopies; Rest >= 10; Rest /= 10)
    ++Digits;
  return std::max(Digits, 3);
}

std::string PlayNumberPrefix(int Number, int Width) {
  return Format("%0*d ", Width, Number);
}

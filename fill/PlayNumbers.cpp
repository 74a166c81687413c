// Play numbers and their width.
#include "fill/PlayNumbers.h"

#include <algorithm>

#include "platform/Platform.h"

// Works out how many digits a fill's numbers need and writes the prefix; the width is fixed from
// the largest possible count before any copy lands.
std::int64_t MostCopies(int Candidates, std::int64_t Budget, std::int64_t Smallest) {
  return std::min<std::int64_t>(std::max(Candidates, 0),
                                std::max<std::int64_t>(Budget, 0) / std::max<std::int64_t>(Smallest, 1));
}

// 999 and anything below it give 3, 1000 gives 4.
int NumberWidth(std::int64_t Largest) {
  int Digits = 1;
  for (std::int64_t Rest = Largest; Rest >= 10; Rest /= 10)
    ++Digits;
  return std::max(Digits, 3);
}

int PlayNumberWidth(int Candidates, std::int64_t Budget, std::int64_t Smallest) {
  return NumberWidth(MostCopies(Candidates, Budget, Smallest));
}

std::string PlayNumberPrefix(int Number, int Width) {
  return Format("%0*d ", Width, Number);
}

// The play number that opens each copy's landing name, so that players sorting by name play the
// copies in the order they landed.
#pragma once

#include <cstdint>
#include <string>

// The most copies a fill can make: min(Candidates, Budget / max(Smallest, 1)) with Smallest the
// smallest candidate's size.
std::int64_t MostCopies(int Candidates, std::int64_t Budget, std::int64_t Smallest);
// The digits a fill writes its numbers with when Largest is the largest it can give: at least 3.
// Equal widths make name order number order.
int NumberWidth(std::int64_t Largest);
// The digits every play number of a fill is written with: NumberWidth of its MostCopies.
int PlayNumberWidth(int Candidates, std::int64_t Budget, std::int64_t Smallest);
// Number zero-padded to Width, then a space: PlayNumberPrefix(7, 4) is "0007 ". A number wider than
// Width keeps all its digits.
std::string PlayNumberPrefix(int Number, int Width);

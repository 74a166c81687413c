// Lined-up columns by display width: a small table of the wide and zero-width ranges of Unicode.
#include "app/TextTable.h"

#include <algorithm>
#include <iterator>

#include "platform/Utf8.h"

namespace {

struct TRange {
  char32_t First, Last;
};

// Combining marks and zero-width characters that terminals draw on the character before (or not at
// all), in order: the common blocks, not every mark of every script.
constexpr TRange kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
    {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
    {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0900, 0x0902},
    {0x093C, 0x093C}, {0x0941, 0x0948}, {0x094D, 0x094D}, {0x0951, 0x0957}, {0x0E31, 0x0E31},
    {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x20D0, 0x20FF}, {0x302A, 0x302D},
    {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xFEFF, 0xFEFF}, {0xE0100, 0xE01EF},
};

// East Asian Wide and Fullwidth characters, and the emoji blocks terminals draw two columns wide.
constexpr TRange kWide[] = {
    {0x1100, 0x115F},   {0x2E80, 0x3029},   {0x302E, 0x303E},   {0x3041, 0x3098},   {0x309B, 0x33FF},
    {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xA960, 0xA97F},   {0xAC00, 0xD7A3},
    {0xF900, 0xFAFF},   {0xFE10, 0xFE19},   {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},
    {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
    {0x30000, 0x3FFFD},
};

template <std::size_t N> bool In(const TRange (&Ranges)[N], char32_t C) {
  const auto After = std::upper_bound(std::begin(Ranges), std::end(Ranges), C,
                                      [](char32_t Value, const TRange& R) { return Value < R.First; });
  return After != std::begin(Ranges) && C <= std::prev(After)->Last;
}

} // namespace

std::size_t DisplayColumns(std::string_view Text) {
  std::size_t Columns = 0;
  for (std::size_t I = 0; I < Text.size();) {
    const TUtf8Step Step = Utf8StepAt(Text, I);
    I += Step.Length;
    if (!Step.Valid)
      ++Columns;
    else if (In(kWide, Step.CodePoint))
      Columns += 2;
    else if (!In(kZeroWidth, Step.CodePoint))
      ++Columns;
  }
  return Columns;
}

std::string AlignedTable(const std::vector<std::vector<std::string>>& Rows) {
  std::vector<std::size_t> Widths;
  for (const auto& Row : Rows)
    for (std::size_t I = 0; I < Row.size(); ++I) {
      if (Widths.size() <= I) Widths.push_back(0);
      Widths[I] = std::max(Widths[I], DisplayColumns(Row[I]));
    }
  std::string Text;
  for (const auto& Row : Rows) {
    for (std::size_t I = 0; I < Row.size(); ++I) {
      Text += Row[I];
      if (I + 1 < Row.size()) Text.append(Widths[I] - DisplayColumns(Row[I]) + 2, ' ');
    }
    Text += "\n";
  }
  return Text;
}

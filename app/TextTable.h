// Text in lined-up columns for the terminal, by the columns each character takes there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The columns a terminal gives Text: one a character, two for a wide East Asian one (CJK, Hangul,
// fullwidth forms, emoji), none for a combining mark or a zero-width one; an invalid byte takes one,
// as its replacement character does. "abc" 3, "日本" 4, "e\u0301" 1.
std::size_t DisplayColumns(std::string_view Text);
// Rows of cells as lines: each column as wide as its widest cell and two blanks after it, the last
// column as it is; by DisplayColumns, so a label of wide or combining characters keeps the line.
std::string AlignedTable(const std::vector<std::vector<std::string>>& Rows);

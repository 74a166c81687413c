// The terminal's progress line: its text, fitted to the terminal's width, and the bytes that draw
// it over the line before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// "[#######.............]  35%  87.5 of 250.0 MiB  12.0 MiB/s  0:13 left  song.mp3", with the last
// part of Source's name; TProgressLineDrawer cuts it to the terminal's width.
std::string ProgressLine(int Percent, std::int64_t Copied, std::int64_t Budget, double Seconds,
                         const std::string& Source);

// Text's first Columns characters (UTF-8 sequences, one column each), never cut inside one.
// FitColumns("été", 2) -> "ét".
std::string FitColumns(const std::string& Text, std::size_t Columns);
// The number of characters in Text, as FitColumns counts them.
std::size_t CountColumns(const std::string& Text);

// Whether a terminal of this TERM takes the erase-line escape: not "dumb", nor an unset TERM.
bool TermTakesEscapes(const std::string& Term);

// Draws one line in place on a terminal of a given width. With escapes a redraw is "\r", ESC[K and
// the line; without, "\r", the line and spaces over what the line before left.
class TProgressLineDrawer {
public:
  TProgressLineDrawer(bool Escapes, std::size_t Columns);
  // The terminal's new width; the next Draw fits it.
  void SetColumns(std::size_t Columns);
  std::size_t Columns() const { return FColumns; }
  // The bytes that replace the line on screen with Line, cut to fit.
  std::string Draw(const std::string& Line);
  // The bytes that leave an empty line with the cursor at its start; "" when nothing is drawn.
  std::string Clear();

private:
  // The widest line the terminal shows without moving to the next: one column is kept free, since
  // some terminals wrap as soon as the last one is written.
  std::size_t Room() const { return FColumns > 1 ? FColumns - 1 : 1; }

  bool FEscapes;
  std::size_t FColumns;
  std::size_t FShown = 0; // the characters of the line on screen
};

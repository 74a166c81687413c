// Text as a terminal or a pipe may be given it: names from disk can hold anything.
#pragma once

#include <string>
#include <string_view>

// Text with every C0 control, DEL, C1 control and invalid UTF-8 byte written as an escape, so that
// it can neither move the cursor nor run a terminal's commands, and one entry stays one line:
// "a\nb" -> "a\\nb", tab -> "\\t", ESC -> "\\x1b", U+009B -> "\\xc2\\x9b", a lone 0xFF -> "\\xff".
// Spaces, backslashes and every other character print as they are ("C:\\My Music" stays readable).
std::string TerminalText(std::string_view Text);
// The longest head of Text of at most Bytes bytes that ends on a character boundary.
std::string_view TerminalHead(std::string_view Text, std::size_t Bytes);
// The same for text of several lines: each line escaped, the lines kept.
std::string TerminalLines(std::string_view Text);

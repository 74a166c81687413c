// The history of fresh picks as text: parsing and writing, with the path's escapes.
#include "fill/FreshHistory.h"

#include <charconv>

#include "platform/Ascii.h"
#include "platform/Utf8.h"

namespace {

const std::string_view kFirstLineV1 = "trovamel-history 1";
const std::string_view kFirstLine = "trovamel-history 2";
const char kHexDigits[] = "0123456789abcdef";

// A whole decimal number with an optional "-" (when Negative is allowed) and nothing else.
template <typename T> bool ParseNumber(std::string_view Text, T& Value, bool Negative) {
  if (Text.empty() || (!Negative && Text.front() == '-')) return false;
  const char* End = Text.data() + Text.size();
  // from_chars stops at the first character it can't use, so "12a" fails on Stop and a number too
  // large for T fails on Error.
  const auto [Stop, Error] = std::from_chars(Text.data(), End, Value);
  return Error == std::errc() && Stop == End;
}

// 0 to 15 for a hexadecimal digit, -1 for any other character.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

bool Unescape(std::string_view Text, std::string& Path) {
  Path.clear();
  for (std::size_t I = 0; I < Text.size(); ++I) {
    if (Text[I] != '\\') {
      Path += Text[I];
      continue;
    }
    if (++I == Text.size()) return false;
    switch (Text[I]) {
    case '\\':
      Path += '\\';
      break;
    case 't':
      Path += '\t';
      break;
    case 'n':
      Path += '\n';
      break;
    case 'x': {
      const int High = I + 2 < Text.size() ? HexDigit(Text[I + 1]) : -1;
      const int Low = High >= 0 ? HexDigit(Text[I + 2]) : -1;
      if (Low < 0) return false;
      Path += static_cast<char>(High * 16 + Low);
      I += 2;
      break;
    }
    default:
      return false;
    }
  }
  return true;
}

std::string Escape(const std::string& Path) {
  std::string Text;
  Text.reserve(Path.size());
  for (std::size_t I = 0; I < Path.size();) {
    const TUtf8Step Step = Utf8StepAt(Path, I);
    const char C = Path[I];
    if (!Step.Valid) {
      const auto Byte = static_cast<unsigned char>(C);
      Text += "\\x";
      Text += kHexDigits[Byte >> 4];
      Text += kHexDigits[Byte & 0xF];
    } else if (C == '\\') {
      Text += "\\\\";
    } else if (C == '\t')
      Text += "\\t";
    else if (C == '\n')
      Text += "\\n";
    else
      Text.append(Path, I, Step.Length);
    I += Step.Length;
  }
  return Text;
}

bool IsUtf8(std::string_view Text) {
  for (std::size_t I = 0; I < Text.size();) {
    const TUtf8Step Step = Utf8StepAt(Text, I);
    if (!Step.Valid) return false;
    I += Step.Length;
  }
  return true;
}

// A path that stays below the folder it is taken from: no empty, "." or ".." component.
bool BelowRoot(std::string_view Path) {
  for (;;) {
    const auto Slash = Path.find('/');
    const std::string_view Part = Path.substr(0, Slash);
    if (Part.empty() || Part == "." || Part == "..") return false;
    if (Slash == std::string_view::npos) return true;
    Path.remove_prefix(Slash + 1);
  }
}

// The field up to the next TAB, taken off Rest; false when there is no TAB.
bool TakeField(std::string_view& Rest, std::string_view& Field) {
  const auto Tab = Rest.find('\t');
  if (Tab == std::string_view::npos) return false;
  Field = Rest.substr(0, Tab);
  Rest.remove_prefix(Tab + 1);
  return true;
}

bool ParseRound(std::string_view Field, int& Round, bool ExtraAllowed) {
  if (ExtraAllowed && Field == "x") {
    Round = 0;
    return true;
  }
  return ParseNumber(Field, Round, false) && Round > 0;
}

bool ParseLine(std::string_view Text, THistoryLine& Line, bool Version2) {
  std::string_view Rest = Text;
  std::string_view Kind;
  if (!TakeField(Rest, Kind)) return false;
  if (Version2 && Kind == "tried") {
    std::string_view Round;
    if (!TakeField(Rest, Round) || !ParseRound(Round, Line.Round, false)) return false;
    Line.Kind = THistoryKind::Tried;
  } else if (Version2 && (Kind == "copy" || Kind == "playlist")) {
    Line.Kind = Kind == "copy" ? THistoryKind::Copy : THistoryKind::Playlist;
  } else if (!ParseRound(Kind, Line.Round, true)) {
    return false;
  }
  std::string_view Fields[2];
  for (std::string_view& Field : Fields)
    if (!TakeField(Rest, Field)) return false;
  if (!ParseNumber(Fields[0], Line.Size, false) || !ParseNumber(Fields[1], Line.Modified, true)) return false;
  // The path is the last field and may hold no raw TAB: those are escaped.
  if (Rest.empty() || Rest.find('\t') != std::string_view::npos || !Unescape(Rest, Line.Path)) return false;
  // Never a path that leads out of the collection's folder or the target's root.
  if (Line.Path.front() == '/') return false;
  if (Line.OnTarget() && !BelowRoot(Line.Path)) return false;
  Line.Text = std::string(Text);
  return true;
}

} // namespace

std::string SetAsideName(int N) {
  return N == 0 ? std::string(kBadHistoryName) : std::string(kBadHistoryName) + '.' + std::to_string(N);
}

bool IsHistoryName(std::string_view Name) {
  if (SameIgnoringAsciiCase(Name, kHistoryName)) return true;
  for (int N = 0; N < kSetAsideNames; ++N)
    if (SameIgnoringAsciiCase(Name, SetAsideName(N))) return true;
  return false;
}

bool ParseHistory(std::string_view Text, THistory& History) {
  History.Lines.clear();
  // A byte that is not UTF-8 is no text of this program's.
  if (Text.empty() || !IsUtf8(Text)) return false;
  const auto FirstEnd = Text.find('\n');
  if (FirstEnd == std::string_view::npos) return false;
  const std::string_view First = Text.substr(0, FirstEnd);
  const bool Version2 = First == kFirstLine;
  if (!Version2 && First != kFirstLineV1) return false;
  // A file written whole and cut short ends inside a line, and its last line may look whole. Appends
  // add whole lines to a whole file: what follows the last line end is one a kill cut short.
  if (Text.back() != '\n') {
    if (!Version2) return false;
    Text = Text.substr(0, Text.rfind('\n') + 1);
  }
  Text.remove_prefix(FirstEnd + 1);
  while (!Text.empty()) {
    const auto End = Text.find('\n');
    const std::string_view Line = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    if (Line.empty()) continue;
    THistoryLine Parsed;
    if (!ParseLine(Line, Parsed, Version2)) {
      History.Lines.clear();
      return false;
    }
    History.Lines.push_back(std::move(Parsed));
  }
  return true;
}

std::string HistoryLineText(const THistoryLine& Line) {
  std::string Head;
  switch (Line.Kind) {
  case THistoryKind::Source:
    Head = Line.Round == 0 ? std::string("x") : std::to_string(Line.Round);
    break;
  case THistoryKind::Tried:
    Head = "tried\t" + std::to_string(Line.Round);
    break;
  case THistoryKind::Copy:
    Head = "copy";
    break;
  case THistoryKind::Playlist:
    Head = "playlist";
    break;
  }
  return Head + '\t' + std::to_string(Line.Size) + '\t' + std::to_string(Line.Modified) + '\t' +
         Escape(Line.Path);
}

std::vector<THistoryLine> LinesOf(const THistory& History, THistoryKind Kind) {
  std::vector<THistoryLine> Lines;
  for (const THistoryLine& Line : History.Lines)
    if (Line.Kind == Kind) Lines.push_back(Line);
  return Lines;
}

std::string HistoryLinesText(const std::vector<THistoryLine>& Lines) {
  std::string Text;
  for (const THistoryLine& Line : Lines) {
    Text += Line.Text.empty() ? HistoryLineText(Line) : Line.Text;
    Text += '\n';
  }
  return Text;
}

std::string HistoryText(const THistory& History) {
  std::string Text(kFirstLine);
  Text += '\n';
  return Text + HistoryLinesText(History.Lines);
}

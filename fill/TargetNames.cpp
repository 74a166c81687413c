// The names a copy lands under on the target drive.
#include "fill/TargetNames.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string_view>

#include "platform/Ascii.h"
#include "platform/Utf8.h"

namespace {

bool IsRefused(char32_t C) {
  if (C < 0x20 || (C >= 0x7F && C <= 0x9F)) return true;
  switch (C) {
  case '<':
  case '>':
  case ':':
  case '"':
  case '/':
  case '\\':
  case '|':
  case '?':
  case '*':
    return true;
  default:
    return false;
  }
}

// ASCII spellings of U+00C0..U+017F; nullptr for the two signs among them (x and the division sign).
// clang-format off
const char* const LatinAscii[] = {
    /* U+00C0 */ "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    /* U+00D0 */ "D", "N", "O", "O", "O", "O", "O", nullptr, "O", "U", "U", "U", "U", "Y", "TH", "ss",
    /* U+00E0 */ "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    /* U+00F0 */ "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y",
    /* U+0100 */ "A", "a", "A", "a", "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",
    /* U+0110 */ "D", "d", "E", "e", "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",
    /* U+0120 */ "G", "g", "G", "g", "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",
    /* U+0130 */ "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",
    /* U+0140 */ "l", "L", "l", "N", "n", "N", "n", "N", "n", "n", "N", "n", "O", "o", "O", "o",
    /* U+0150 */ "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",
    /* U+0160 */ "S", "s", "T", "t", "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",
    /* U+0170 */ "U", "u", "U", "u", "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s",
};
// clang-format on
static_assert(sizeof(LatinAscii) / sizeof(LatinAscii[0]) == 0x180 - 0xC0);

// The ASCII spelling of a non-ASCII code point: "" for an accent written apart from its letter
// (decomposed names lose it as composed ones do), nullptr when there is none.
const char* AsciiSpelling(char32_t C) {
  if (C >= 0xC0 && C < 0x180) return LatinAscii[C - 0xC0];
  if (C >= 0x300 && C <= 0x36F) return "";
  // Romanian S and T with comma below.
  switch (C) {
  case 0x218:
    return "S";
  case 0x219:
    return "s";
  case 0x21A:
    return "T";
  case 0x21B:
    return "t";
  default:
    return nullptr;
  }
}

// Text with every refused character and every invalid byte as "_", and with PlainAscii every
// non-ASCII character spelled in ASCII. The result is valid UTF-8.
std::string Cleaned(const std::string& Text, bool Ascii) {
  std::string Out;
  Out.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size();) {
    const TUtf8Step Step = Utf8StepAt(Text, I);
    if (!Step.Valid || IsRefused(Step.CodePoint)) {
      Out += '_';
    } else if (Ascii && Step.CodePoint >= 0x80) {
      const char* Spelling = AsciiSpelling(Step.CodePoint);
      Out += Spelling ? Spelling : "_";
    } else {
      Out.append(Text, I, Step.Length);
    }
    I += Step.Length;
  }
  return Out;
}

std::size_t LeadLength(unsigned char B) {
  return B < 0x80 ? 1 : B < 0xE0 ? 2 : B < 0xF0 ? 3 : 4;
}

// What valid UTF-8 text counts against the limit.
std::size_t Cost(std::string_view S, TNameLimit Limit) {
  if (Limit == TNameLimit::Bytes255) return S.size();
  std::size_t Units = 0;
  for (std::size_t I = 0; I < S.size();) {
    const std::size_t Length = LeadLength(static_cast<unsigned char>(S[I]));
    Units += Length == 4 ? 2 : 1;
    I += Length;
  }
  return Units;
}

// The longest head of valid UTF-8 text that costs at most Budget, never splitting a code point.
std::string Head(const std::string& S, std::size_t Budget, TNameLimit Limit) {
  std::size_t I = 0, Spent = 0;
  while (I < S.size()) {
    const std::size_t Length = LeadLength(static_cast<unsigned char>(S[I]));
    const std::size_t Price = Cost(std::string_view(S).substr(I, Length), Limit);
    if (Spent + Price > Budget) break;
    Spent += Price;
    I += Length;
  }
  return S.substr(0, I);
}

// Windows drops trailing dots and spaces, so a name that kept them would not be the name asked for.
void TrimTail(std::string& S) {
  while (!S.empty() && (S.back() == '.' || S.back() == ' '))
    S.pop_back();
}

bool IsDeviceName(std::string_view Part) {
  const std::string Lower = AsciiLowercased(std::string(Part));
  if (Lower == "con" || Lower == "prn" || Lower == "aux" || Lower == "nul") return true;
  if (Lower.size() < 4 || (Lower.compare(0, 3, "com") != 0 && Lower.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view Digit = std::string_view(Lower).substr(3);
  // Windows also takes the superscript digits 1, 2 and 3 for COM and LPT ports.
  return (Digit.size() == 1 && Digit[0] >= '1' && Digit[0] <= '9') || Digit == "\xC2\xB9" ||
         Digit == "\xC2\xB2" || Digit == "\xC2\xB3";
}

// Where a device name at the start of the stem ends (before its first dot, trailing spaces aside, as
// Windows judges it), or npos when the stem does not open with one.
std::size_t DeviceNameEnd(const std::string& Stem) {
  std::size_t End = Stem.find('.');
  if (End == std::string::npos) End = Stem.size();
  while (End > 0 && Stem[End - 1] == ' ')
    --End;
  return IsDeviceName(std::string_view(Stem).substr(0, End)) ? End : std::string::npos;
}

// "MYSONG~2.MP3": up to 8 letters and digits of the stem in upper case, "~N" at its end for a number.
std::string ShortName(const std::string& Stem, const std::string& Tail, bool HasExtension, int Number) {
  std::string Base;
  for (const char C : Cleaned(Stem, true))
    if (IsAsciiLetter(C) || (C >= '0' && C <= '9')) Base += AsciiUpper(C);
  if (Base.empty()) Base = "_";
  const std::string Mark = Number > 1 ? "~" + std::to_string(Number) : std::string();
  Base = Base.substr(0, 8 - std::min<std::size_t>(Mark.size(), 7)) + Mark;
  if (!HasExtension) return Base;
  std::string Extension = Cleaned(Tail, true);
  if (Extension.empty()) Extension = "_";
  if (Extension.size() <= 3)
    for (char& C : Extension)
      C = AsciiUpper(C);
  return Base + "." + Extension;
}

} // namespace

std::string LandingName(const std::string& Name, const std::string& Extension, TNameForm Form, int Number,
                        TNameLimit Limit, const std::string& Prefix) {
  // Name's own tail, not Extension, so that the letter case stays as found. Should Name not end with
  // the extension after all, the whole of it is the stem rather than a wrong cut.
  bool HasExtension = !Extension.empty() && Name.size() > Extension.size();
  if (HasExtension) {
    const std::size_t Dot = Name.size() - Extension.size() - 1;
    HasExtension = Name[Dot] == '.';
    for (std::size_t K = 0; HasExtension && K < Extension.size(); ++K)
      HasExtension = AsciiLower(Name[Dot + 1 + K]) == AsciiLower(Extension[K]);
  }
  const std::size_t StemLength = HasExtension ? Name.size() - Extension.size() - 1 : Name.size();
  std::string Stem = Name.substr(0, StemLength);
  std::string Tail = HasExtension ? Name.substr(StemLength + 1) : std::string();
  const std::string Numbered = Number > 1 ? " (" + std::to_string(Number) + ")" : std::string();

  if (Form == TNameForm::AsFound)
    return HasExtension ? Prefix + Stem + Numbered + "." + Tail : Prefix + Stem + Numbered;
  // The play number opens the short name too, so that it still sorts in play order.
  if (Form == TNameForm::Short) return ShortName(Prefix + Stem, Tail, HasExtension, Number);

  const bool Ascii = Form != TNameForm::Safe;
  const std::size_t NameLimit = Form == TNameForm::Cut ? kCutNameUnits : MaxNameUnits(Limit);
  Stem = Cleaned(Stem, Ascii);
  Tail = Cleaned(Tail, Ascii);
  // Only an extension of accents written apart comes out empty; a name must not end with the dot.
  if (HasExtension && Tail.empty()) Tail = "_";
  TrimTail(Stem);
  if (Stem.empty()) Stem = "_";
  // Behind a prefix the stem does not start the name, and only a name's start can be a device.
  const bool MayBeDevice = Prefix.empty();
  const std::size_t DeviceEnd = MayBeDevice ? DeviceNameEnd(Stem) : std::string::npos;
  if (DeviceEnd != std::string::npos) Stem.insert(DeviceEnd, 1, '_');

  const std::string Suffix = HasExtension ? Numbered + "." + Tail : Numbered;
  const std::size_t KeptCost = Cost(Prefix, Limit) + Cost(Suffix, Limit);
  if (Cost(Stem, Limit) + KeptCost <= NameLimit) return Prefix + Stem + Suffix;

  if (KeptCost < NameLimit) {
    Stem = Head(Stem, NameLimit - KeptCost, Limit);
    TrimTail(Stem);
    if (Stem.empty()) Stem = "_";
    // A cut that reached into the mark leaves a bare device name: its last letter gives way instead.
    if (MayBeDevice && DeviceNameEnd(Stem) == Stem.size()) {
      while (IsUtf8Continuation(static_cast<unsigned char>(Stem.back())))
        Stem.pop_back();
      Stem.back() = '_';
    }
    return Prefix + Stem + Suffix;
  }

  // Not even "_" and the extension fit: the extension's tail goes too, and a name is still returned.
  const std::string Lead = Prefix + "_" + Numbered;
  Tail = Head(Tail, NameLimit - Cost(Lead, Limit) - 1, Limit);
  TrimTail(Tail);
  return Tail.empty() ? Lead : Lead + "." + Tail;
}

std::size_t MaxNameUnits(TNameLimit Limit) {
  return Limit == TNameLimit::Units208 ? 208 : 255;
}

int TNameNumbers::First(const std::string& Key) const {
  const auto Found = FNext.find(AsciiLowercased(Key));
  return Found == FNext.end() ? 1 : Found->second;
}

void TNameNumbers::Landed(const std::string& Key, int N) {
  FNext[AsciiLowercased(Key)] = N < INT_MAX ? N + 1 : N;
}

// The names a copy lands under on the target drive, apart from the worker so that they can be tested alone.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

// How long a name the target takes: FAT and exFAT count UTF-16 code units, other file systems bytes;
// the FUSE driver of FAT takes 208 characters at most.
enum class TNameLimit { Bytes255, Utf16Units255, Units208 };
// 255 or 208: what the limit counts up to.
std::size_t MaxNameUnits(TNameLimit Limit);
// The cut form's length: short enough for any target, long enough to tell most names apart. A name
// refused at this length or below was not refused for its length.
constexpr std::size_t kCutNameUnits = 64;
// Which form of a source's name a copy tries. Cut and Short are the fall-backs for a name refused
// for its length: Cut is PlainAscii within 64 characters, Short an 8.3 name where the extension has
// up to 3 characters ("MYSONG~2.MP3"), its extension kept whole otherwise, so the clearing finds it.
enum class TNameForm { AsFound, Safe, PlainAscii, Cut, Short };

// The name a copy lands under. Name is the source file's name (no folder), Extension its found
// extension without the dot (the tail of Name after its last-but-matching ".", may be "" when Name has
// none; the caller guarantees Name ends with "." + Extension when Extension is not empty, compared
// ignoring ASCII case), Number is 1 for the plain name, N > 1 for "stem (N).ext".
// AsFound keeps the name as it is. Safe replaces what FAT, exFAT, Windows and players refuse (one "_"
// per refused character or invalid UTF-8 byte), drops trailing dots and spaces of the stem, marks a
// reserved device stem ("con" -> "con_") and cuts the stem to the limit, keeping " (N)" and the
// extension whole. PlainAscii is Safe with every non-ASCII character spelled in ASCII ("é" -> "e",
// "ß" -> "ss", anything else "_").
// Prefix, when given, opens the name as it is (a play number, "0007 "): it is kept whole like the
// extension when the stem is cut, and a stem behind it is no device name.
std::string LandingName(const std::string& Name, const std::string& Extension, TNameForm Form, int Number,
                        TNameLimit Limit, const std::string& Prefix = std::string());

// Remembers, for each form that has landed, the next number to try, keyed with ASCII case folded,
// so many sources of one name land in linear time and with no cap on the number.
// Key is the un-numbered landing name (LandingName with Number 1).
class TNameNumbers {
public:
  // The first number to try for this key (1 when nothing of that key has landed yet).
  int First(const std::string& Key) const;
  // A copy of Key landed as number N: the next try for Key starts at N + 1.
  void Landed(const std::string& Key, int N);

private:
  std::unordered_map<std::string, int> FNext;
};

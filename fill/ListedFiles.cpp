// Reading a list of files into host paths.
#include "fill/ListedFiles.h"

#include "platform/Ascii.h"
#include "platform/Files.h"
#include "platform/Types.h"
#include "platform/Utf8.h"

namespace {

// Gives -1 for anything but a hex digit, so a result has to be tested before it is used as a
// value.
int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  const char Lower = AsciiLower(C);
  if (Lower >= 'a' && Lower <= 'f') return Lower - 'a' + 10;
  return -1;
}

// "%20" and the like; a "%" not followed by two hex digits stays as written.
std::string PercentDecoded(std::string_view Text) {
  std::string Decoded;
  for (std::size_t I = 0; I < Text.size(); ++I) {
    // The bound is tested first: a "%" among the last two characters is copied as it is, with no
    // read past the end.
    if (Text[I] == '%' && I + 2 < Text.size() && HexDigit(Text[I + 1]) >= 0 && HexDigit(Text[I + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, an "A". Each escape makes one byte, so a letter beyond ASCII
      // takes several in a row.
      Decoded += static_cast<char>(HexDigit(Text[I + 1]) * 16 + HexDigit(Text[I + 2]));
      // Steps over both digits, so what was decoded is not decoded again: "%2541" ends as "%41".
      I += 2;
    } else {
      Decoded += Text[I];
    }
  }
  return Decoded;
}

// The path of one entry as written: a file:// address decoded (this machine's only: "file:///a" or
// "file://localhost/a"), else "\" taken as "/", as the players of FAT sticks write it.
std::string EntryPath(std::string_view Line) {
  constexpr std::string_view Scheme = "file://";
  if (Line.size() >= Scheme.size() && SameIgnoringAsciiCase(Line.substr(0, Scheme.size()), Scheme)) {
    std::string_view Rest = Line.substr(Scheme.size());
    // The "/" after the host stays, which is what makes the path absolute for ListEntries.
    if (Rest.size() >= 9 && SameIgnoringAsciiCase(Rest.substr(0, 9), "localhost")) Rest.remove_prefix(9);
    return PercentDecoded(Rest);
  }
  std::string Path(Line);
  for (char& C : Path)
    if (C == '\\') C = '/';
  return Path;
}

} // namespace

std::string ReadListFile(const std::string& HostPath, std::string& Text) {
  Text.clear();
  TSysError Error;
  TFile List = TFile::OpenRead(HostPath, Error);
  if (!List.IsOpen()) return "cannot be read: " + SysErrorMessage(Error.Number);
  char Buffer[65536];
  for (;;) {
    std::size_t Got = 0;
    Error = List.Read(Buffer, sizeof Buffer, Got);
    if (Error.Failed()) return "cannot be read: " + SysErrorMessage(Error.Number);
    if (Got == 0) return "";
    Text.append(Buffer, Got);
    // Too large is no read failure: reading stops here, and ListTextFault turns the text down by
    // its size.
    if (Text.size() > kMaxListBytes) return "";
  }
}

std::string ListTextFault(std::string_view Text) {
  // Comes before the scan, since a text cut off by ReadListFile may end inside a character and
  // would be reported as bad UTF-8.
  if (Text.size() > kMaxListBytes) return "is larger than 256 MiB: it cannot be a list of files";
  for (std::size_t I = 0; I < Text.size();) {
    // NUL is valid UTF-8, so it needs a test of its own.
    if (Text[I] == '\0') return Format("is not text: it holds a NUL byte at offset %zu", I);
    const TUtf8Step Step = Utf8StepAt(Text, I);
    if (!Step.Valid) return Format("is not text: it holds a byte that is not UTF-8 at offset %zu", I);
    I += Step.Length;
  }
  return "";
}

std::vector<std::string> ListEntries(std::string_view Text, const std::string& ListFolder) {
  // Left in place, the mark would hide a "#" or "/" that opens the first line.
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Text.remove_prefix(3);
  std::vector<std::string> Entries;
  while (!Text.empty()) {
    const std::size_t End = Text.find('\n');
    std::string_view Line = Text.substr(0, End);
    // The last line may have no newline; npos + 1 would wrap to 0 and the loop would never end.
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    if (!Line.empty() && Line.back() == '\r') Line.remove_suffix(1);
    if (Line.empty() || Line[0] == '#') continue;
    const std::string Path = EntryPath(Line);
    Entries.push_back(LexicalPath(Path[0] == '/' ? Path : ListFolder + "/" + Path));
  }
  return Entries;
}

std::string LexicalPath(const std::string& Path) {
  std::vector<std::string> Names;
  std::size_t Start = 0;
  // Start may equal the size after a final "/": that gives one more empty name, which is dropped.
  while (Start <= Path.size()) {
    std::size_t End = Path.find('/', Start);
    if (End == std::string::npos) End = Path.size();
    const std::string Name = Path.substr(Start, End - Start);
    if (Name == "..") {
      // A ".." with nothing left to drop stays at the root: "/../a" gives "/a".
      if (!Names.empty()) Names.pop_back();
    } else if (!Name.empty() && Name != ".") {
      Names.push_back(Name);
    }
    Start = End + 1;
  }
  std::string Lexical;
  for (const std::string& Name : Names)
    Lexical += "/" + Name;
  return Lexical.empty() ? "/" : Lexical;
}

// FileMatchesMask: the exclusion masks' own matching rule (folder part as a tail, "*" stops at dots).
#include "components/FindFileWalk.h"

#include "platform/Ascii.h"

namespace {

// Position just after the last "\" or ":", or 0.
std::size_t NameStart(std::string_view Path) {
  const std::size_t Cut = Path.find_last_of("\\:");
  return Cut == std::string_view::npos ? 0 : Cut + 1;
}

bool FolderPartMatches(std::string_view FilePart, std::string_view MaskPart) {
  if (MaskPart.size() >= 2 && MaskPart[1] == ':') {
    const char Drive = MaskPart[0];
    if (Drive != '*' && Drive != '?' && (FilePart.empty() || AsciiUpper(Drive) != AsciiUpper(FilePart[0])))
      return false;
    MaskPart.remove_prefix(2);
  }
  // The mask's folder may be at most the file's folder less its first two characters, so an
  // empty file folder never passes.
  if (static_cast<std::int64_t>(MaskPart.size()) > static_cast<std::int64_t>(FilePart.size()) - 2)
    return false;
  const std::string_view Tail = FilePart.substr(FilePart.size() - MaskPart.size());
  for (std::size_t I = 0; I < MaskPart.size(); ++I)
    if (AsciiUpper(Tail[I]) != AsciiUpper(MaskPart[I])) return false;
  return true;
}

// Left to right without backtracking: a "*" takes the name's characters up to its next dot, and at
// that dot the mask jumps to its own next dot; a "?" stands for nothing at a dot.
bool NamePartMatches(std::string_view Name, std::string_view Mask) {
  if (Mask.empty()) return true;
  std::size_t I = 0, J = 0;
  while (J < Mask.size() && I < Name.size()) {
    const char C = AsciiUpper(Name[I]);
    const char M = AsciiUpper(Mask[J]);
    if (C == M || (C != '.' && M == '?')) {
      ++I;
      ++J;
    } else if (C == '.') {
      if (M == '?') {
        ++J;
      } else if (M == '*') {
        while (J < Mask.size() && Mask[J] != '.')
          ++J;
      } else {
        return false;
      }
    } else if (M == '*') {
      ++I;
    } else {
      return false;
    }
  }
  while (J < Mask.size() && (Mask[J] == '*' || Mask[J] == '?'))
    ++J;
  return J == Mask.size() && I == Name.size();
}

} // namespace

TMaskParts SplitMask(std::string_view Mask) {
  const std::size_t Cut = NameStart(Mask);
  return TMaskParts{std::string(Mask.substr(0, Cut)), std::string(Mask.substr(Cut))};
}

bool MaskPartsMatch(std::string_view FileFolder, std::string_view FileName, const TMaskParts& Mask) {
  if (!Mask.Folder.empty() && !FolderPartMatches(FileFolder, Mask.Folder)) return false;
  return NamePartMatches(FileName, Mask.Name);
}

bool FileMatchesMask(const std::string& FileName, const std::string& Mask) {
  const std::size_t Cut = NameStart(FileName);
  const std::string_view File(FileName);
  return MaskPartsMatch(File.substr(0, Cut), File.substr(Cut), SplitMask(Mask));
}

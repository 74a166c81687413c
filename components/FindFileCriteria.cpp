// The entry test of TFindFile: attributes, size, dates, exclusion masks and contained text.
#include <cmath>
#include <cstring>

#include "components/FindFileWalk.h"
#include "platform/Ascii.h"
#include "platform/Platform.h"

namespace {

constexpr std::size_t kBlockSize = 4096;

// An entry's Windows attribute bits as a TFileAttributes; other bits are ignored.
std::uint8_t AttributeSet(std::uint32_t Attr) {
  std::uint8_t S = 0;
  if (Attr & faArchive) S |= 1u << ffArchive;
  if (Attr & faReadOnly) S |= 1u << ffReadonly;
  if (Attr & faHidden) S |= 1u << ffHidden;
  if (Attr & faSysFile) S |= 1u << ffSystem;
  if (Attr & faDirectory) S |= 1u << ffDirectory;
  return S;
}

// A date test is off while both its bounds are 0; a time that has no local form fails it.
bool DatePasses(std::uint64_t FileTime, TDateTime Before, TDateTime After) {
  if (Before == 0 && After == 0) return true;
  TDateTime Local = 0;
  return FileTimeToLocalDateTime(FileTime, Local) && DateInRange(Local, Before, After);
}

// One bound against Value: 0 is not set, a whole number is a day, a fraction alone is a time of day
// on any day, both parts are a moment. Before passes at or below it, After at or above it.
bool BoundPasses(TDateTime Value, TDateTime Bound, bool IsBefore) {
  if (Bound == 0) return true;
  const double BoundDate = std::trunc(Bound);
  double Compared = Value;
  if (Bound - BoundDate == 0)
    Compared = std::trunc(Value);
  else if (BoundDate == 0)
    Compared = Value - std::trunc(Value);
  return IsBefore ? Compared <= Bound : Compared >= Bound;
}

} // namespace

bool DateInRange(TDateTime Value, TDateTime Before, TDateTime After) {
  return BoundPasses(Value, Before, true) && BoundPasses(Value, After, false);
}

void TSearchCriteria::SetText(const std::string& Containing, bool IgnoreCase) {
  HasText = !Containing.empty();
  for (int C = 0; C < 256; ++C)
    Fold[C] = IgnoreCase ? AsciiUpper(static_cast<unsigned char>(C)) : static_cast<unsigned char>(C);
  // The text is taken as a zero-terminated string: it ends at the first zero byte.
  Text.assign(Containing.c_str());
  for (char& C : Text)
    C = static_cast<char>(Fold[static_cast<unsigned char>(C)]);
  Next.assign(Text.size(), 0);
  for (std::size_t I = 1, K = 0; I < Text.size(); ++I) {
    while (K > 0 && Text[I] != Text[K])
      K = Next[K - 1];
    if (Text[I] == Text[K]) ++K;
    Next[I] = K;
  }
}

// The entry test, in this order, cheapest first; the first test that fails rejects the entry.
// The mask has already been applied by the listing, and names beginning with "." by the walk.
//   1. attributes   - the listing's bits only
//   2. size         - files only; each bound inclusive, 0 not set, 64-bit
//   3. creation, 4. last write, 5. last access - local time of that moment, folders included
//   6. exclusion    - folder + name against each mask, strings only
//   7. content      - files only, the one test that reads the disk
bool TEntryTest::Passes(const std::string& Folder, const TSearchRec& Entry) {
  const TSearchCriteria& C = FCriteria;
  const std::uint8_t Set = AttributeSet(Entry.Attr);
  if (C.ExactAttribute ? Set != C.Attributes.Bits() : (Set != 0 && (Set & C.Attributes.Bits()) == 0))
    return false;

  const bool IsFolder = (Entry.Attr & faDirectory) != 0;
  if (!IsFolder) {
    if (C.SizeMin != 0 && Entry.Size < C.SizeMin) return false;
    if (C.SizeMax != 0 && Entry.Size > C.SizeMax) return false;
  }

  if (!DatePasses(Entry.CreationTime, C.CreatedBefore, C.CreatedAfter)) return false;
  if (!DatePasses(Entry.LastWriteTime, C.ModifiedBefore, C.ModifiedAfter)) return false;
  if (!DatePasses(Entry.LastAccessTime, C.AccessedBefore, C.AccessedAfter)) return false;

  if (!C.Exclude.empty() && Excluded(Folder, Entry.Name)) return false;

  return IsFolder || !C.HasText || Contains(Folder, Entry.Name);
}

bool TEntryTest::Excluded(const std::string& Folder, const std::string& Name) {
  // The masks split folder + name at its last "\" or ":". Folder ends with "\", so the split falls
  // between the two unless the name itself holds a ":" (a legal name here).
  std::string_view FilePart = Folder;
  std::string_view NamePart = Name;
  if (const std::size_t Colon = Name.rfind(':'); Colon != std::string::npos) {
    FPath.assign(Folder).append(Name, 0, Colon + 1);
    FilePart = FPath;
    NamePart = NamePart.substr(Colon + 1);
  }
  for (const TMaskParts& Mask : FCriteria.Exclude)
    if (MaskPartsMatch(FilePart, NamePart, Mask)) return true;
  return false;
}

// Reads the whole file through one block, following the text with its failure table, so a match is
// found wherever it stands: across block boundaries, and for texts longer than a block. A file that
// cannot be opened does not contain the text; a failed read ends the reading with what was seen.
bool TEntryTest::Contains(const std::string& Folder, const std::string& Name) {
  FPath.assign(Folder).append(Name);
  TSysError Error;
  TFile File = TFile::OpenRead(FPath, Error);
  if (!File.IsOpen()) return false;
  const std::string& Text = FCriteria.Text;
  const std::size_t Length = Text.size();
  if (Length == 0) return true;
  File.AdviseSequential();
  if (!FBuffer) FBuffer = std::make_unique<unsigned char[]>(kBlockSize);
  unsigned char* const Block = FBuffer.get();
  const auto& Fold = FCriteria.Fold;
  const auto& Next = FCriteria.Next;
  const unsigned char First = static_cast<unsigned char>(Text[0]);
  // Outside a partial match the first byte can be looked for with memchr when it folds only to itself.
  const bool SeekFirst = Fold[First] == First && (First < 'A' || First > 'Z' || Fold['a'] == 'a');
  std::size_t Matched = 0;
  for (;;) {
    std::size_t Done = 0;
    if (File.Read(Block, kBlockSize, Done) != 0 || Done == 0) return false;
    for (std::size_t K = 0; K < Done; ++K) {
      if (Matched == 0 && SeekFirst) {
        const void* Hit = std::memchr(Block + K, First, Done - K);
        if (!Hit) break;
        K = static_cast<std::size_t>(static_cast<const unsigned char*>(Hit) - Block);
      }
      const char Byte = static_cast<char>(Fold[Block[K]]);
      while (Matched > 0 && Byte != Text[Matched])
        Matched = Next[Matched - 1];
      if (Byte == Text[Matched] && ++Matched == Length) return true;
    }
  }
}

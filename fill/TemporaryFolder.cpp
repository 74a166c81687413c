// A fill's folder of copies under temporary names: its name, and its removal once empty.
#include "fill/TemporaryFolder.h"

#include <vector>

#include "platform/Platform.h"

namespace {

const std::string kPrefix = ".trovamel-";
const std::string kSuffix = ".part";

} // namespace

std::string TemporaryFolderName(const std::string& Tag) {
  return kPrefix + Tag + kSuffix;
}

bool IsTemporaryFolderName(const std::string& Name) {
  // A folder below the root is no fill's: only the root's own are named so.
  return Name.size() > kPrefix.size() + kSuffix.size() && Name.rfind(kPrefix, 0) == 0 &&
         Name.compare(Name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0 &&
         Name.find('/') == std::string::npos && Name.find('\\') == std::string::npos;
}

void RemoveEmptyTemporaryFolders(const std::string& Root) {
  std::vector<TSearchRec> Found;
  if (!ListFolder(Root + kPrefix + "*" + kSuffix, faDirectory | faHidden, Found)) return;
  // Only an empty one goes: a file the clearing could not delete keeps its folder.
  for (const TSearchRec& Rec : Found)
    if ((Rec.Attr & faDirectory) != 0 && IsTemporaryFolderName(Rec.Name)) RemoveEmptyFolder(Root + Rec.Name);
}

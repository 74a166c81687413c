// A fill's folder of copies under temporary names: its removal once empty.
#include "fill/TemporaryFolder.h"

#include <vector>

#include "platform/Platform.h"

void RemoveEmptyTemporaryFolders(const std::string& Root) {
  std::vector<TSearchRec> Found;
  if (!ListFolder(Root + TemporaryMask(), faDirectory | faHidden, Found)) return;
  // Only an empty one goes: a file the clearing could not delete keeps its folder.
  for (const TSearchRec& Rec : Found)
    if ((Rec.Attr & faDirectory) != 0 && IsTemporaryFolderName(Rec.Name))
      (void)RemoveEmptyFolder(Root + Rec.Name);
}

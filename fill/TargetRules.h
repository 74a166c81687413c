// What a target's file system takes: which forms of a name to try, how long a name may be, and the
// largest file it holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fill/TargetNames.h"

struct TTargetRules {
  // Tried in order until one lands; a form refused by the target moves on to the next, and after the
  // last the fall-backs of every target: a cut name, then a short one (ShortForms).
  std::vector<TNameForm> Forms;
  TNameLimit Limit = TNameLimit::Bytes255;
  // The largest file the target holds, in bytes; -1 for no limit below what the copier handles.
  std::int64_t MaxFileSize = -1;
  // False where a file shorter than one cluster, once written and closed, is never extended: an
  // append to it fails, and it is written whole again, beside the old one until its rename.
  bool ExtendsShortFiles = true;
};

// True for the file systems of FAT sticks and those that Windows and players read alike: vfat, msdos,
// exfat, ntfs3, fuseblk (exFAT or NTFS on sticks) and fuse.fusefat.
bool IsFatFamily(const std::string& FileSystemType);

// The rules for a file system type as the mount table names it ("vfat", "fuseblk", "ext4").
// FAT and exFAT sticks get safe names from the start, even where the driver would take a name as it
// is, since Windows and players cannot open such names.
TTargetRules TargetRulesFor(const std::string& FileSystemType);
// The forms a name refused in every form of the rules is tried in last: a target that refuses names
// for their length takes one of these.
inline const std::vector<TNameForm>& ShortForms() {
  static const std::vector<TNameForm> Forms{TNameForm::Cut, TNameForm::Short};
  return Forms;
}

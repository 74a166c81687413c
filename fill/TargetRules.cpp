// The name forms and size limit of each kind of target.
#include "fill/TargetRules.h"

bool IsFatFamily(const std::string& Type) {
  // A fuseblk mount names no file system; on sticks it is exFAT or NTFS, both of the family.
  return Type == "vfat" || Type == "msdos" || Type == "exfat" || Type == "ntfs3" || Type == "fuseblk" ||
         Type == "fuse.fusefat";
}

TTargetRules TargetRulesFor(const std::string& Type) {
  TTargetRules Rules;
  const bool FatFamily = IsFatFamily(Type);
  if (Type == "fuse.fusefat") {
    // It refuses, with EPERM, every name that is not plain ASCII and every name over 208 characters.
    // It also lists the volume label as a file of 0 bytes in the root, which no name of ours can be
    // (a label has no dot and holds upper case only) and the clearing's patterns never match.
    Rules.Forms = {TNameForm::PlainAscii};
  } else if (FatFamily) {
    Rules.Forms = {TNameForm::Safe, TNameForm::PlainAscii};
  } else {
    Rules.Forms = {TNameForm::AsFound, TNameForm::Safe, TNameForm::PlainAscii};
  }
  Rules.Limit = Type == "fuse.fusefat" ? TNameLimit::Units208
                : FatFamily            ? TNameLimit::Utf16Units255
                                       : TNameLimit::Bytes255;
  constexpr std::int64_t kGiB = std::int64_t{1} << 30;
  // FAT keeps a file's size in 32 bits; the FUSE driver refuses, with EPERM, writes past 2 GiB, and
  // only after it has written them.
  if (Type == "vfat" || Type == "msdos") Rules.MaxFileSize = 4 * kGiB - 1;
  if (Type == "fuse.fusefat") Rules.MaxFileSize = 2 * kGiB - 1;
  // It answers an append to a file it holds in less than one cluster with EPERM, whatever the room.
  Rules.ExtendsShortFiles = Type != "fuse.fusefat";
  return Rules;
}

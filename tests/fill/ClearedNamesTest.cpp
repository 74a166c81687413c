// The names the next clearing finds again, and the extensions a target cannot write as they are.
#include "fill/ClearedNames.h"

#include <gtest/gtest.h>

namespace {

TStringList ListOf(std::initializer_list<const char*> Items) {
  TStringList List;
  for (const char* Item : Items)
    List.Add(Item);
  return List;
}

TEST(ClearedNamesTest, ANameIsClearedByTheMaskOfOneOfTheExtensions) {
  const TStringList Extensions = ListOf({"mp3", "flác", "tar.gz"});
  // Columns: name, cleared.
  const std::pair<const char*, bool> Cases[] = {
      {"a.mp3", true},   {"A (2).MP3", true}, {"x.flác", true},     {"x (3).flác", true},
      {"x.flac", false}, {"x.FLÁC", false},   {"b.tar.gz", true},   {"b.gz", false},
      {"mp3", false},    {".mp3", true},      {"a.mp3.txt", false},
  };
  for (const auto& [Name, Cleared] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(ClearedByExtensions(Name, Extensions), Cleared);
  }
}

TEST(ClearedNamesTest, AnExtensionNoNameFormOfTheTargetKeepsIsFound) {
  // Columns: file system type, extensions, index of the first one it cannot write (-1: none).
  struct Row {
    const char* Type;
    TStringList Extensions;
    int Unwritable;
  };
  const Row Rows[] = {
      {"fuse.fusefat", ListOf({"mp3", "flác"}), 1},
      {"fuse.fusefat", ListOf({"ogg", "tar.gz", "MP3"}), -1},
      {"fuse.fusefat", ListOf({"ñ", "mp3"}), 0},
      // Safe names keep accents; a character FAT refuses is changed in every form.
      {"vfat", ListOf({"mp3", "flác"}), -1},
      {"fuseblk", ListOf({"mp3", "m:a"}), 1},
      {"vfat", ListOf({"a|b"}), 0},
      // A name taken as found keeps everything the disk takes.
      {"ext4", ListOf({"flác", "m:a"}), -1},
      // An extension that does not fit in a name with its stem is cut in every form.
      {"ext4", ListOf({"mp3", std::string(260, 'x').c_str()}), 1},
  };
  for (const Row& R : Rows) {
    SCOPED_TRACE(std::string(R.Type) + " " + R.Extensions[R.Extensions.Count() - 1]);
    EXPECT_EQ(FirstExtensionTheTargetCannotWrite(R.Extensions, TargetRulesFor(R.Type)), R.Unwritable);
  }
}

} // namespace

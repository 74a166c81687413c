// TargetFolder: a folder below the stick's root, whose names the target keeps as written.
#include <gtest/gtest.h>

#include "fill/TargetFolder.h"

namespace {

TEST(TargetFolderTest, OnlyAFolderBelowTheRootIsTakenWithSlashesBetweenItsNames) {
  // Columns: the value, the folder taken ("" for refused).
  const std::vector<std::pair<std::string, std::string>> Cases = {
      {"Music", "Music"},
      {"MUSIC/Car", "MUSIC/Car"},
      {"MUSIC\\Car", "MUSIC/Car"},
      {"Music/", "Music"},
      {"../x", ""},
      {"/abs", ""},
      {"\\abs", ""},
      {"Music/../..", ""},
      {"a//b", ""},
      {"./Music", ""},
      {"C:Music", ""},
      {"Music//", ""},
      {"Mu.sic/..x", "Mu.sic/..x"},
  };
  for (const auto& [Value, Folder] : Cases) {
    SCOPED_TRACE(Value);
    const std::string Fault = TargetFolderFault(Value);
    EXPECT_EQ(Fault.empty(), !Folder.empty()) << Fault;
    if (Fault.empty()) {
      EXPECT_EQ(TargetFolderPath(Value), Folder);
    }
  }
}

TEST(TargetFolderTest, ANameTheTargetWouldWriteOtherwiseIsNamed) {
  // Columns: the file system, the folder, the name it would change.
  const std::vector<std::tuple<std::string, std::string, std::string>> Cases = {
      {"vfat", "Music/Car", ""},
      {"vfat", "Music/Car:1", "Car:1"},
      {"vfat", "Music./x", "Music."},
      {"vfat", "Musik \xc3\xa9t\xc3\xa9", ""},
      {"fuse.fusefat", "Musik \xc3\xa9t\xc3\xa9", "Musik \xc3\xa9t\xc3\xa9"},
      {"ext4", "Car:1/a?", ""},
      {"vfat", "con", "con"},
  };
  for (const auto& [Type, Folder, Changed] : Cases) {
    SCOPED_TRACE(Type + " " + Folder);
    EXPECT_EQ(TargetFolderNameChanged(Folder, TargetRulesFor(Type)), Changed);
  }
}

} // namespace

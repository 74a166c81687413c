// The folder of the target that a fill writes in (TargetFolder): how its setting is read, and which of
// its names a target would change.
#pragma once

#include <string>

#include "fill/TargetRules.h"

// Why Value names no folder below the target's root ("" when it does): a leading "/" or "\", a drive
// letter, an empty name between two "/", a "." or a "..".
std::string TargetFolderFault(const std::string& Value);
// Value, taken by TargetFolderFault, with "/" between its names and no "/" at its end.
std::string TargetFolderPath(const std::string& Value);
// The first name of Folder (TargetFolderPath's form) that a target of these rules would not write as it
// is, so that the folder found again would not be the one named; "" for none.
std::string TargetFolderNameChanged(const std::string& Folder, const TTargetRules& Rules);
// Folder as a Windows path's tail: "MUSIC\Car\".
std::string TargetFolderBelow(const std::string& Folder);

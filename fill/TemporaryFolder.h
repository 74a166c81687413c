// The folder where a fill that lays its copies out in folders keeps them under temporary names until
// each one gets its name: no entry of the root is freed while the fill makes its folders there, so
// the root holds them in the order they were made, the play order, for players that ignore names.
#pragma once

#include <string>

#include "fill/TemporaryNames.h"

// Removes every folder directly in Root ("F:\") that IsTemporaryFolderName names and that is empty.
void RemoveEmptyTemporaryFolders(const std::string& Root);

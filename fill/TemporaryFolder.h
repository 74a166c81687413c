// The folder where a fill that lays its copies out in folders keeps them under temporary names until
// each one gets its name: no entry of the root is freed while the fill makes its folders there, so
// the root holds them in the order they were made, the play order, for players that ignore names.
#pragma once

#include <string>

// The name of the run Tag's folder, directly in the root: ".trovamel-0a1b2c.part".
std::string TemporaryFolderName(const std::string& Tag);
// True for a name TemporaryFolderName gives, of any run: the next clearing empties such a folder of
// its temporary files and removes it when nothing else is left in it.
bool IsTemporaryFolderName(const std::string& Name);
// Removes every folder directly in Root ("F:\") that IsTemporaryFolderName names and that is empty.
void RemoveEmptyTemporaryFolders(const std::string& Root);

// The names a fill writes under before their final ones: ".trovamel-<run tag>...part", so that the
// next run's clearing finds whatever a killed or unplugged run left.
#pragma once

#include <string>

// A file of the run Tag's, Part telling it from the run's others: ".trovamel-0a1b2c-17.part",
// ".trovamel-0a1b2c-playlist.part".
std::string TemporaryName(const std::string& Tag, const std::string& Part);
// The run Tag's folder of copies waiting for their names: ".trovamel-0a1b2c.part".
std::string TemporaryFolderName(const std::string& Tag);
// The clearing's pattern for all of these, of any run: ".trovamel-*.part".
const std::string& TemporaryMask();
// True for a name TemporaryFolderName gives, of any run: the next clearing empties such a folder of
// its temporary files and removes it when nothing else is left in it.
bool IsTemporaryFolderName(const std::string& Name);

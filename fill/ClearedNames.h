// The names that the next run's clearing finds again: a copy must land under one of them, or it would
// stay on the target for good.
#pragma once

#include <string>

#include "fill/TargetRules.h"
#include "platform/MountTable.h"
#include "platform/Types.h"

// True when the clearing by one of Extensions ("*." + each, as the shell matches it) takes Name:
// "a (2).flác" for "flác", never "a.flac".
bool ClearedByExtensions(const std::string& Name, const TStringList& Extensions);

// The index of the first of Extensions that no name form of Rules writes as it is (fuse.fusefat
// writes "flác" as "flac"), -1 when every one is written so. A copy found by such an extension could
// only land where no clearing finds it.
int FirstExtensionTheTargetCannotWrite(const TStringList& Extensions, const TTargetRules& Rules);

// Throws an Exception, before anything is deleted, naming the first setting ExtN of the settings
// file SettingsName whose extension the target of drive Letter ("F") cannot write as it is. Mounts,
// where given, is the run's view of the mount table.
void RefuseExtensionsTheTargetCannotWrite(const std::string& Letter, const TStringList& Extensions,
                                          const std::string& SettingsName, TMountWatch* Mounts = nullptr);

// A file of the program's own (the history and the playlist on the target, the tag cache) written so
// that its name always leads to a whole one: the text under a temporary name, flushed to the medium,
// then renamed into place.
#pragma once

#include <string>

#include "platform/Errors.h"
#include "platform/Files.h"

// Writes Text whole to File and flushes it to the medium, then closes it: the first failure, or
// WinError::DiskFull for a write that stored nothing.
TSysError WriteFlushClose(TFile& File, const std::string& Text);

enum class TSafeRename {
  Replacing, // over a file of that name (one of the program's own: the history, the tag cache)
  NoReplace, // never over anything there
};

// Writes Text to Temporary (created only where that name is free, never through a link), flushes and
// closes it, then renames it to Final as How says; on any failure the temporary file goes and what
// stood at Final stays.
TSysError WriteSafely(const std::string& Temporary, const std::string& Final, const std::string& Text,
                      TSafeRename How);

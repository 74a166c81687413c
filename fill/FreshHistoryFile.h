// The history of fresh picks on a target: read from its held root, set aside when it cannot be read,
// and written whole under a temporary name.
#pragma once

#include <string>

#include "fill/FreshHistory.h"
#include "platform/Errors.h"
#include "platform/Types.h"
#include "platform/Volumes.h"

enum class THistoryState {
  Missing, // no history yet: the first round starts
  Read,
  Damaged, // not a history (damaged, cut short, a link, a folder, another program's): a new round starts
};

struct THistoryRead {
  THistoryState State = THistoryState::Missing;
  THistory History;
  // Damaged: the set-aside name it went to (a real run) or would go to (a dry run); "" when it cannot.
  std::string SetAside;
  // Damaged and SetAside empty: why. WinError::FileExists when every set-aside name is taken.
  TSysError NotSetAside;
};

// Reads the history in the folder Root holds, its entry itself and never what a link there leads to.
// A damaged one, or anything else under its name, is set aside when SetAside is given (a real run)
// under the first free set-aside name, never replacing anything; a dry run changes nothing and finds
// the name it would take.
THistoryRead ReadHistory(const TTargetRoot& Root, bool SetAside);
// Writes History to Temporary (a full path in Root), flushes it to the medium and renames it over the
// history, so the history on the target is always a whole one: the old one, or this one. On a failure
// the temporary file goes and the old history stays.
TOSError WriteHistory(const std::string& Root, const std::string& Temporary, const THistory& History);

// What a fill tells of a damaged history on drive Letter ("F") that went to SetAside.
std::string HistorySetAsideText(const std::string& Letter, const std::string& SetAside);
// Why a fill refuses when a damaged history could not be set aside: the next history would replace it.
std::string HistoryNotSetAsideText(const std::string& Letter, const THistoryRead& Read);

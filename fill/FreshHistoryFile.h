// The history of fresh picks on a target: read from its root, and written whole under a temporary name.
#pragma once

#include <string>

#include "fill/FreshHistory.h"
#include "platform/Types.h"

enum class THistoryState {
  Missing, // no history yet: the first round starts
  Read,
  Damaged, // not a history (damaged, another format, another program's): a new round starts
};

struct THistoryRead {
  THistoryState State = THistoryState::Missing;
  THistory History;
  // A damaged history that was moved to kBadHistoryName, out of the way of the next one.
  bool MovedAside = false;
};

// Reads the history in Root ("F:\"). A damaged one is moved aside when MoveAside is set (a real run;
// a dry run changes nothing).
THistoryRead ReadHistory(const std::string& Root, bool MoveAside);
// Writes History to Temporary (a full path in Root), flushes it to the medium and renames it over the
// history, so the history on the target is always a whole one: the old one, or this one. On a failure
// the temporary file goes and the old history stays.
TOSError WriteHistory(const std::string& Root, const std::string& Temporary, const THistory& History);

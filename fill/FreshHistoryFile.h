// The history of fresh picks on a target: read from its held root, set aside when it cannot be read,
// and written whole under a temporary name.
#pragma once

#include <string>

#include "fill/FreshHistory.h"
#include "platform/Errors.h"
#include "platform/Files.h"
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
TSysError WriteHistory(const std::string& Root, const std::string& Temporary, const THistory& History);

// The history while a fill lands: written whole and renamed into place as WriteHistory does, then
// appended to, whole lines at a time, each group flushed to the medium and closed before the next (a
// FUSE driver may keep a file's new size until its close). A kill or an unplug leaves the history as
// of its last whole group, or with a last line cut short, which the reading passes over: lines are
// only ever added.
class THistoryAppender {
public:
  // Held is the target's root, which the appends open the history from, never following a link.
  TSysError Begin(const TTargetRoot& Held, const std::string& Root, const std::string& Temporary,
                  const THistory& Start);
  bool IsOpen() const { return FHeld != nullptr && !FFailure.Failed(); }
  // An append failed and the history was taken whole again: a later group may be too, beside the
  // old history until its rename.
  bool RewritesWhole() const { return FRewritten; }
  // Kept until the next Flush.
  void Add(const THistoryLine& Line);
  int Waiting() const { return FWaiting; }
  // Appends the lines kept and flushes them to the medium; the first failure stays, and no further
  // line is written after it.
  TSysError Flush();
  // Flushes what is kept, then lets the file go.
  TSysError Close();

private:
  const TTargetRoot* FHeld = nullptr; // not owned; none before Begin and after Close
  std::string FText;                  // the lines kept
  std::string FWhole;                 // the history as written so far
  std::string FRoot, FTemporary;
  int FWaiting = 0;
  bool FRewritten = false;
  TSysError FFailure;
};

// What a fill tells of a damaged history on drive Letter ("F") that went to SetAside.
std::string HistorySetAsideText(const std::string& Letter, const std::string& SetAside);
// Why a fill refuses when a damaged history could not be set aside: the next history would replace it.
std::string HistoryNotSetAsideText(const std::string& Letter, const THistoryRead& Read);

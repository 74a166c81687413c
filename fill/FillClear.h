// The second stage of a fill: the clearing deletes what the plan lists, from the root the run holds.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "fill/FillPlan.h"
#include "fill/FillReport.h"

enum class TClearEnd {
  Done,       // every planned file that was still there is deleted, or was told as not deletable
  Stopped,    // a stop was asked
  TargetGone, // the target went away: nothing further was deleted, and no box was shown for it
};

struct TClearResult {
  TClearEnd End = TClearEnd::Done;
  // The first file it could not delete, or the first folder its listing could not go on from
  // ("F:\sub\OLD.MP3"), with why; "" when it met none.
  std::string FailedName;
  TSysError Failure;
  // For each pattern whose box was shown, the file it names (NotDeleted), in the order shown.
  std::vector<TFillWarning> Warnings;
};

// Deletes each planned file that is still the one the plan listed (by identity), opened from the
// held Root, never by its path; a file gone or replaced since is left. Each pattern whose files could
// not all be deleted shows one box naming the first (caption "Trovamel"). Stop is asked between
// files; once it answers true nothing further is deleted. So it is once the target went away (the
// held root unmounted, its driver dead, its mount folder leading elsewhere): the box that tells it is
// the fill's end, and no pattern's box comes. Deleted gets every file that went. Step, when given, is
// told before each planned file is tried how many were tried before it.
TClearResult ClearTarget(const TFillPlan& Plan, const TTargetRoot& Root, const std::function<bool()>& Stop,
                         std::vector<TDeletedFile>& Deleted,
                         const std::function<void(std::size_t Tried)>& Step = nullptr);
// Once ClearTarget has run to its end: removes the fills' folders of temporary files it emptied, and
// the numbered folders it emptied (with a layout of numbered folders only), these into Removed.
void RemoveClearedFolders(const TFillPlan& Plan, const TTargetRoot& Root, std::vector<std::string>& Removed);

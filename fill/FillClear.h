// The second stage of a fill: the clearing deletes what the plan lists, from the root the run holds.
#pragma once

#include <functional>
#include <vector>

#include "fill/FillPlan.h"
#include "fill/FillReport.h"

// Deletes each planned file that is still the one the plan listed (by identity), opened from the
// held Root, never by its path; a file gone or replaced since is left. Each pattern whose files could
// not all be deleted shows one box naming the first (caption "Trovamel"). Stop is asked between
// files; once it answers true nothing further is deleted. Deleted gets every file that went.
void ClearTarget(const TFillPlan& Plan, const TTargetRoot& Root, const std::function<bool()>& Stop,
                 std::vector<TDeletedFile>& Deleted);
// Once ClearTarget has run to its end: removes the numbered folders it emptied (with a layout of
// numbered folders only), into Removed.
void RemoveClearedFolders(const TFillPlan& Plan, const TTargetRoot& Root, std::vector<std::string>& Removed);

// The rule that a run's clearing never reaches its sources, told by identity (device and inode), so
// that a source seen through a bind mount, a link or a second mount of the target counts as what it
// is.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "fill/CandidateList.h"
#include "fill/FillPlan.h"
#include "platform/Types.h"

// A source folder as the settings wrote it, and its resolved host path.
using TSourceFolder = std::pair<std::string, std::string>;

// Throws an Exception naming the source and the target, before anything is deleted, when the
// clearing of drive Letter ("F"), which reaches what its plan listed in Reach, would enter a source
// folder or a folder that holds one, would enter a folder a candidate was found in, or would delete
// the file a candidate links to. (A hard link on the target is no loss: the candidate's own name
// keeps the file.)
void RefuseSourcesTheClearingReaches(const std::string& Letter, const TClearingReach& Reach,
                                     const std::vector<TSourceFolder>& Sources,
                                     const TCandidateList& Candidates);

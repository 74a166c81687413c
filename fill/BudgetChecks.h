// The budget beside the room the clearing leaves: the refusal of a Size=all that leaves nothing to
// fill, and the warning of a Size larger than the room.
#pragma once

#include <string>

#include "fill/FillPlan.h"

// With Size=all: "" while the plan's budget is above 0; otherwise the refusal, naming the setting
// Reserve as written (ReserveText, "" when absent) in the settings file Shown and the room on the
// target of drive Letter ("F").
std::string RoomBudgetRefusal(const TFillPlan& Plan, const std::string& Letter,
                              const std::string& ReserveText, const std::string& Shown);
// With a Size of MiB (SizeText as written): "" while the budget fits the room the plan knows;
// otherwise a warning naming both figures. The fill goes on, and ends when the stick is full.
std::string SizeOverRoomWarning(const TFillPlan& Plan, const std::string& Letter, const std::string& SizeText,
                                const std::string& Shown);

// The stick unmounted, and its drive powered off, at the end of a fill that ran whole (Eject).
#pragma once

#include <string>

#include "fill/EjectOutcome.h"

// Ejects the target of drive Letter ("F") as Mode asks, through the udisks service, with the UDisks
// module at ModuleHostPath ("" for ModulePlaces). Nothing that holds the target may be open any more:
// the fill's lock and its held root go first. A target on no block device, no service, a refusal: the
// outcome's warning says why.
TEjectOutcome EjectTarget(const std::string& Letter, TEjectMode Mode, const std::string& ModuleHostPath);

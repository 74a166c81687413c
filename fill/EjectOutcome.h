// What Eject asks at the end of a fill, and what came of it, as values the settings and the report
// hold.
#pragma once

#include <string>

// Eject: nothing (absent, empty, 0), the stick unmounted (1), or unmounted and its drive powered off
// (poweroff).
enum class TEjectMode { None, Unmount, PowerOff };

struct TEjectOutcome {
  TEjectMode Asked = TEjectMode::None; // None: nothing was tried (not asked, or the fill did not run whole)
  std::string Device;                  // the block device behind the target, "" where there is none
  bool Unmounted = false;              // the stick can be unplugged
  bool PoweredOff = false;
  // Why it was not ejected or not powered off, as the run's warning says it; "" for none.
  std::string Warning;
};

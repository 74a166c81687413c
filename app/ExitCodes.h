// The program's exit codes: the one table, and the one place that turns a run's end into its code.
#pragma once

#include "fill/FillReport.h"

// 0: the fill ran: budget reached, 16 misses, every candidate picked, or the root full with some
//    copies landed (a dry run that would run counts as one).
constexpr int kExitFilled = 0;
// 1: an error: refused before the clearing, the target gone, nothing landed after failures, the
//    history fresh picks need not written, a settings error, a window that cannot be shown.
constexpr int kExitError = 1;
// 2: a usage error (an unknown option, an operand, an option without its --fill).
constexpr int kExitUsage = 2;
// 3: the drive is not ready ("Pas de disque dans le lecteur ").
constexpr int kExitNotReady = 3;
// 4: another run is filling the target.
constexpr int kExitLocked = 4;
// 128 + N: signal N stopped the run.
constexpr int kExitSignalBase = 128;

// The code a fill in the terminal exits with; Signal is the quit signal that stopped it, or 0.
inline int ExitCodeFor(const TFillReport& Report, int Signal) {
  if (Signal != 0) return kExitSignalBase + Signal;
  if (FillSucceeded(Report)) return kExitFilled;
  switch (Report.End) {
  case TFillEnd::NotReady:
    return kExitNotReady;
  case TFillEnd::Locked:
    return kExitLocked;
  default:
    return kExitError;
  }
}

// The lines --help and the man page give.
inline const char* ExitCodeTable() {
  return "Exit codes:\n"
         "  0        the fill ran: budget reached, 16 misses, every candidate copied, or the root\n"
         "           full with copies landed\n"
         "  1        an error: refused before the clearing, target gone, nothing landed after\n"
         "           failures, the history fresh picks need not written, a settings error\n"
         "  2        a usage error\n"
         "  3        the drive is not ready\n"
         "  4        another run is filling the target\n"
         "  128 + N  signal N stopped the run\n";
}

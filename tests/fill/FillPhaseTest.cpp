// The texts of a run's phases on the window's bar.
#include "fill/FillPhase.h"

#include <gtest/gtest.h>

#include <tuple>

TEST(FillPhaseTest, EachPhaseSaysItsCounts) {
  constexpr std::int64_t MiB = 1048576;
  // Columns: the phase, the seconds the copying has run, the text.
  const std::tuple<TFillPhase, double, std::string> Rows[] = {
      {{TPhaseKind::Searching, 0}, 0, "Searching... 0 files"},
      {{TPhaseKind::Searching, 12345}, 0, "Searching... 12,345 files"},
      {{TPhaseKind::Searching, 1234567}, 0, "Searching... 1,234,567 files"},
      {{TPhaseKind::ReadingTags, 1200, 5000}, 0, "Reading tags 1,200 of 5,000"},
      {{TPhaseKind::Clearing, 120, 212}, 0, "Clearing 120 of 212"},
      {{TPhaseKind::Copying, 0, 500, 0, 480 * MiB}, 0, "Copying..."},
      // Too soon for a speed: the count alone.
      {{TPhaseKind::Copying, 34, 500, 80 * MiB, 500 * MiB}, 0.5, "Copying 34 of ~213"},
      // 34 copies of 80 MiB in 6.5 s: 12.3 MiB/s, 420 MiB left, 34 s.
      {{TPhaseKind::Copying, 34, 500, 80 * MiB, 500 * MiB},
       6.5,
       "Copying 34 of ~213 - 12.3 MiB/s - 0:34 left"},
      // Never more than the candidates, never fewer than those landed.
      {{TPhaseKind::Copying, 10, 12, 1 * MiB, 500 * MiB}, 1, "Copying 10 of ~12 - 1.0 MiB/s - 8:19 left"},
      {{TPhaseKind::Copying, 10, 12, 600 * MiB, 500 * MiB}, 2, "Copying 10 of ~10 - 300.0 MiB/s - 0:00 left"},
      {{TPhaseKind::Copying, 1, 900, 1 * MiB, 4000 * MiB}, 1, "Copying 1 of ~900 - 1.0 MiB/s - 1:06:39 left"},
      // A fill that converts tells the audio it has converted, before any speed and from none.
      {{TPhaseKind::Copying, 3, 60, 9 * MiB, 100 * MiB, 0},
       0.5,
       "Copying 3 of ~33 - 0:00 of audio converted"},
      {{TPhaseKind::Copying, 3, 60, 9 * MiB, 100 * MiB, 3'723'900},
       3,
       "Copying 3 of ~33 - 1:02:03 of audio converted - 3.0 MiB/s - 0:30 left"},
  };
  for (const auto& [Phase, Seconds, Text] : Rows) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(FillPhaseText(Phase, Seconds), Text);
  }
}

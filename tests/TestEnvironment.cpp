// Every test executable runs in a fixed time zone and, for the window tests, on Qt's offscreen platform,
// whether started by ctest or by hand.
#include <cstdlib>
#include <ctime>

namespace {
const bool Configured = [] {
  setenv("TZ", "Europe/Paris", 1);
  tzset();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return true;
}();
} // namespace

// Whether a window can be shown at all, told before the toolkit tries (it ends the process when it
// finds no display, from where nothing can catch it).
#pragma once

#include <string>

// True when Platform (the toolkit's -platform option; where "", QT_QPA_PLATFORM) names a platform that
// needs no display server ("offscreen", ...), a Wayland display is set, or the X display that DISPLAY
// names accepts a connection. Otherwise Why says what is missing, in a few words.
bool DisplayAvailable(const std::string& Platform, std::string& Why);

// The application's icon, as the window program sets it.
#pragma once

#include <string>
#include <vector>

// One PNG a size, from the window's resources (":/trovamel/icons/trovamel-16.png", ...).
std::vector<std::string> ApplicationIconFiles();

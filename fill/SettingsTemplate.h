// The commented settings file that Parameters writes where none exists yet.
#pragma once

#include <string>

// Every key commented out, each with one line on what it does and an example, the clearing's warning
// first: a run with the file untouched refuses to start and names the first key still to set.
std::string SettingsTemplateText();

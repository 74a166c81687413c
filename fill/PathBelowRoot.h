// A path on the target between its Windows form and the form the held root opens it by.
#pragma once

#include <string>

// The path of WindowsPath below the target's root Root, as the held root opens it: "F:\" and
// "F:\001\a.mp3" -> "001/a.mp3". WindowsPath begins with Root; each "\" in it parts two names, as no
// name holding one has a Windows form.
std::string PathBelowRoot(const std::string& Root, const std::string& WindowsPath);

// The other way, for messages: "F:\" and "sub/OLD.MP3" -> "F:\sub\OLD.MP3".
std::string WindowsPathBelowRoot(const std::string& Root, const std::string& Below);

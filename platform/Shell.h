// The shell's delete by wildcard pattern.
#pragma once

#include <string>

// Deletes the files matching Pattern ("F:\*.mp3"; names beginning with "." included) in that folder
// and all its subfolders; never follows a link into another folder; leaves folders in place. Where a
// file cannot be deleted it goes on with the others, then shows one message box (caption "Trovamel")
// naming the first such file and why, and returns false.
bool ShellDeleteFiles(const std::string& Pattern);

// Pure functions on Windows-form paths ("C:\Music\a.mp3"): no file is touched.
#pragma once

#include <string>

// "/" counts as "\" in every function here (though a leading "/" marks a host path to ExpandPathAgainst).
// Up to and including the last "\" or ":":  "C:\a\b.txt" -> "C:\a\",  "C:b" -> "C:",  "b" -> "".
std::string ExtractFilePath(const std::string& Path);
// The rest after the last "\" or ":":  "C:\a\b.txt" -> "b.txt".
std::string ExtractFileName(const std::string& Path);
// "C:\a" -> "C:\a\";  "C:\a\" stays;  "" stays "".
std::string IncludeTrailingBackslash(const std::string& Path);

// Full path against a current folder given in Windows form ("C:\work"):
//   "/home/ann"      -> host path, returned as is with "/" turned into "\" (the caller maps it);
//   "\x"             -> root of the current drive: "C:\x";
//   "D:\a\..\b"      -> "D:\b";   "D:a" -> "D:\a" unless D: is the current drive ("C:\work\a");
//   "a\.\b", "."     -> against the current folder: "C:\work\a\b", "C:\work".
// A trailing separator is kept ("C:\a\" stays "C:\a\"). "/" counts as "\".
// HostForm tells whether Path began with "/" (an absolute host path); then the result is
// that host path with "\" separators and no drive, e.g. "\home\ann", for the caller to map.
std::string ExpandPathAgainst(const std::string& Path, const std::string& CurrentFolder,
                              bool* HostForm = nullptr);

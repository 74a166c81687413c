// Whole files in one call, for setting up and checking tests on real files.
#pragma once

#include <filesystem>
#include <string>

// Writes Bytes as the whole of the file at Path, making its missing parent folders first. False when
// the file could not be written; tests that write where they may not use that.
bool WriteFile(const std::filesystem::path& Path, const std::string& Bytes);

// The whole file at Path; a missing or unreadable file reads as empty.
std::string ReadFile(const std::filesystem::path& Path);

// The settings that ask for tags: a playing-time budget (Duration) and the genres left out
// (ExcludeGenre), their value formats apart from the reader so that they can be tested alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// "90m", "10h", "1h30m", "45s", "1h2m3s": hours, minutes and seconds in that order, each at most once,
// with blanks around the whole. False for a bare number, an unknown unit, nothing, or a time of 0 or
// of more than 100000 hours.
bool ReadPlayingTime(const std::string& Text, std::int64_t& Milliseconds);
// "Audiobook; Podcast;Spoken Word": the names between the ";", blanks around each dropped, empty ones
// left out.
std::vector<std::string> GenreNames(const std::string& Text);
// True when Genre is one of Names, ignoring ASCII case and the blanks around Genre.
bool GenreIsAmong(std::string_view Genre, const std::vector<std::string>& Names);

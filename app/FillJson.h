// A run's report as one JSON document, for scripts (--json); its fields are described in the man page.
#pragma once

#include <string>

#include "fill/FillReport.h"

// Raised whenever a field is added, renamed or changes its type.
constexpr int kFillJsonVersion = 4;

// The document for Report, which ended with ExitCode; bytes that are not UTF-8 come out as U+FFFD.
std::string FillReportJson(const TFillReport& Report, int ExitCode);
// The name the document gives an end: "budget-reached", "refused", ...
const char* FillEndName(TFillEnd End);

#include "tests/support/Process.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace {

// The fields of a thread's stat line after its command name, which may hold blanks and ")": they
// start past the last ")", with field 3.
std::string FieldsAfterName(long Tid) {
  std::ifstream In("/proc/self/task/" + std::to_string(Tid) + "/stat");
  std::string Line;
  std::getline(In, Line);
  const auto Close = Line.rfind(')');
  return Close == std::string::npos || Close + 2 > Line.size() ? std::string() : Line.substr(Close + 2);
}

} // namespace

std::vector<long> ThreadIds() {
  std::vector<long> Ids;
  std::error_code Ignored;
  for (auto It = std::filesystem::directory_iterator("/proc/self/task", Ignored);
       It != std::filesystem::directory_iterator(); It.increment(Ignored))
    Ids.push_back(std::stol(It->path().filename()));
  return Ids;
}

std::size_t ThreadCount() {
  return ThreadIds().size();
}

char SchedulerState(long Tid) {
  const std::string Fields = FieldsAfterName(Tid);
  return Fields.empty() ? '?' : Fields[0];
}

std::optional<int> NiceValue(long Tid) {
  std::istringstream Fields(FieldsAfterName(Tid));
  std::string Field;
  for (int Index = 3; Index <= 19; ++Index)
    if (!(Fields >> Field)) return std::nullopt;
  return std::stoi(Field);
}

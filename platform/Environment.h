// The process's environment and the user database, as plain strings.
#pragma once

#include <string>

// The value of the environment variable Name, "" when it is unset.
std::string EnvironmentValue(const std::string& Name);
// The home folder the user database gives the process's real user, "" when it has none.
std::string UserDatabaseHome();

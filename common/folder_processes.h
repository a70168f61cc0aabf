// Waiting for the processes that run from given folders: a program's files
// cannot be replaced while one of its processes holds them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace molvera {

// Waits until every process whose image lies in one of the folders (at any
// depth; compared as the system compares paths, and by final paths so that
// a junction or an 8.3 name on either side still matches) has ended, at most `limit`.
// A process that cannot be opened is not waited for; the processes are only
// waited for, never disturbed. Returns at once when none is found.
void WaitForProcessesIn(const std::vector<std::string>& folders, std::chrono::milliseconds limit);

}  // namespace molvera

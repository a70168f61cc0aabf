// What Remote Desktop Services tell of this process's session: the user
// logged on to it, and the list of the machine's processes, each with its
// session and its token's user, which the system fills in without the caller
// opening any of them: it tells the owner of a process that keeps the caller
// out. An administrator is told other accounts' processes too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "installer/desktop/accounts.h"

namespace molvera {

// The user logged on to this process's session by its names (domain and
// user, no SID), whichever account this process runs under; nullopt when
// the session names no user or no domain. wtsapi32.dll is loaded from
// System32 on the first call.
std::optional<Account> SessionUserNames();

// The user SID (its bytes) of process pid of this process's session;
// nullopt when the list cannot be had, or holds no such process or no SID for
// it. wtsapi32.dll is loaded from System32 on the first call.
std::optional<std::string> SessionProcessUserSid(std::uint32_t pid);

}  // namespace molvera

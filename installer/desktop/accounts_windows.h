// The two accounts the installer compares before its confirmation, as the
// system tells them, and the question that follows when they differ.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "installer/desktop/accounts.h"

namespace molvera {

// The installer's own account: its token's user. nullopt when it cannot be told.
std::optional<Account> OwnAccount();

// The installer's own account without a lookup: its token's SID and the
// names of its logon ("PC-CAJA" and "ana"), which the system keeps with the
// logon itself; the names are empty when they cannot be had. nullopt when
// the token cannot be read.
std::optional<Account> OwnLogonAccount();

// The SID of the account `names` names (domain and user, never a bare user
// name, which is looked for in every trusted domain); nullopt when there is
// none. For a domain's account this may wait on a domain controller.
std::optional<std::string> AccountSidOfNames(const Account& names);

// True when the user logged on to this session is the installer's own
// account (installer/desktop/accounts.h tells how, without waiting on a domain
// controller): what the desktop's shell starts then runs under it.
bool SessionUserIsOwnAccount();

// The account of the desktop shell: the owner of the process behind
// GetShellWindow, told by its token or, when that process does not let this
// account in, by the session's process list. nullopt when there is no shell
// (a service, a remote tool) or its owner cannot be told.
std::optional<Account> DesktopShellAccount();

// The process behind GetShellWindow; nullopt when there is no shell window.
std::optional<std::uint32_t> DesktopShellProcessId();

// The owner of process pid, its token's user. Needs the process to let this
// account query it: another account's process, made with that account's
// default security, does not let an elevated administrator in.
std::optional<Account> ProcessOwnerFromToken(std::uint32_t pid);

// The owner of process pid of this session as the Remote Desktop Services
// process list gives it, which needs no access to the process itself
// (installer/desktop/session_processes_windows.h). nullopt when it cannot be told.
std::optional<Account> ProcessOwnerFromSessionList(std::uint32_t pid);

// This machine's NetBIOS name, the domain of its local accounts; "" when it
// cannot be told.
std::string MachineName();

// Before the confirmation: true to go on. When the installer runs under
// another account than the desktop's (the user logged on to its session, or
// where the session names none, the desktop shell's owner), the user is
// asked first, and No gives false.
bool InstallsForThisDesktop();

// From now on the desktop's account is taken to be `desktop` instead of the
// session's user or the shell's owner. For test builds of the installer only.
void SetDesktopAccountForTesting(std::optional<Account> desktop);

}  // namespace molvera

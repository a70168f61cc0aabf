// Where one file's time goes: the system calls an extraction makes for each
// file of an archive, each timed on its own over every file, into an emptied
// folder and then over what that left (an update).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace bench {

// Prints the breakdown for archive unpacked below scratch; with
// allocation_hint false the room is never asked for. Returns an error text,
// empty on success.
std::string PrintFileOperationsBreakdown(std::span<const uint8_t> archive, const std::wstring& scratch,
                                         bool allocation_hint);

}  // namespace bench

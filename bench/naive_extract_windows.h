// The fair floor for our extraction: the plainest loop that keeps the same
// durability and atomicity (each entry inflated into its own temporary,
// flushed, closed and renamed over the old file; each folder made once).
// No guard, no retries, no link checks.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace bench {

// Unpacks archive into dest (an existing folder, a Windows path); returns an
// error text, empty on success.
std::string NaiveExtract(std::span<const uint8_t> archive, const std::wstring& dest);

}  // namespace bench

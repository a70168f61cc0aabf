// Today's local date as the uninstall entry's InstallDate writes it, and the
// dates a run between two moments may show (two when it spans midnight).
#pragma once

#include <windows.h>

#include <cstdio>
#include <set>
#include <string>

namespace molvera::e2e {

inline std::string LocalDate() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[16];
  std::snprintf(text, sizeof text, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
  return text;
}

// Made before the run; Dates() asked after it.
struct DateWindow {
  std::string before = LocalDate();
  std::set<std::string> Dates() const { return {before, LocalDate()}; }
};

}  // namespace molvera::e2e

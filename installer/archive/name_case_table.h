// The upper-case table that file names are folded with: generated from
// Unicode's data by installer/build_steps/make_upcase_table.py into
// name_case_table.cpp. Use WindowsNameKey (name_case.h), not the table.
#pragma once

#include <cstddef>

namespace molvera {

struct CasePair {
  char16_t unit;
  char16_t upper;
};

// Sorted by unit; units not listed are their own upper case.
extern const CasePair kUpperCasePairs[];
extern const size_t kUpperCasePairCount;

}  // namespace molvera

#!/usr/bin/env bash
# tools/test.sh --only NAME: a table of names (a test file, a Windows-only
# and an end-to-end file, CTest tests of either build, a filter, a table's
# row) and the build and tests each selects; the filter of a test file
# selects, in the unit tests' program, that file's tests and no other's.
#
#   test_selection_test.sh SOURCE_ROOT UNIT_TESTS_PROGRAM
set -uo pipefail

root=$1
unit_tests=$2
# shellcheck source=tests/release/release_test_lib.sh
source "$root/tests/release/release_test_lib.sh"
# shellcheck source=tools/test_selection.sh
source "$root/tools/test_selection.sh"

# name, --wine, then what is selected: native, windows, CTest regex.
while read -r name wine native windows regex; do
  if ! select_only "$name" "$wine" 2>/dev/null; then
    [[ $regex == refused ]] || problem "$name (--wine $wine): refused"
    continue
  fi
  [[ "$run_native $run_windows $only_regex" == "$native $windows $regex" ]] ||
    problem "$name (--wine $wine): native $run_native, windows $run_windows, CTest $only_regex; expected $native $windows $regex"
done <<'TABLE'
disk_space no yes no ^unit$
disk_space yes no yes ^unit$
file_system_windows no no yes ^unit$
installation_e2e no no yes ^e2e$
zip_recipes no yes no ^zip_recipes$
zip_recipes yes - - refused
path_names no no yes ^path_names$
e2e_signed no no yes ^e2e_signed$
DiskSpace* no yes no ^unit$
Layouts/ProductVersionFoundTest.ReadsTheText/LengthInBytes no yes no ^unit$
ArchiveCheckTest.SaysEachProblemAndWarningInFull yes no yes ^(unit|windows|e2e|real_windows)$
no_such_test no - - refused
TABLE

# Each portable test file's filter, given to the unit tests' program, lists
# tests, and only suites that the file defines.
for file in "$root"/tests/*_test.cpp; do
  name=$(basename "$file" _test.cpp)
  [[ $name != *_windows ]] || continue
  select_only "$name" no || { problem "$name: refused"; continue; }
  listed=$(GTEST_FILTER=$GTEST_FILTER "$unit_tests" --gtest_list_tests | sed -n 's/^\([^ ].*\)\.$/\1/p')
  [[ -n "$listed" ]] || problem "$name: its filter lists no test"
  while read -r suite; do
    [[ -z "$suite" ]] && continue
    grep -qE "^TEST(_F|_P)?\\(${suite##*/}," "$file" || problem "$name: its filter lists $suite, of another file"
  done <<<"$listed"
done
# A table's row, by the name GoogleTest gives it.
select_only 'Layouts/ProductVersionFoundTest.ReadsTheText/LengthInBytes' no
[[ $(GTEST_FILTER=$GTEST_FILTER "$unit_tests" --gtest_list_tests | grep -c '^  ') -eq 1 ]] ||
  problem "the row Layouts/ProductVersionFoundTest.ReadsTheText/LengthInBytes: not one test"

finish_test "every name selects its build and its tests"

# shellcheck shell=bash disable=SC2034  # sets variables for tools/test.sh
# Sourced by tools/test.sh (uses its $root): which build runs the test that
# --only names, and how.

# The CTest tests of the sources, one "NAME windows", "NAME native" or
# "NAME both" a line: those of the Windows-only folders, of an if(WIN32)
# block and the release tests after the native build's return() run under
# Wine alone, those of an if(NOT WIN32) block natively alone.
ctest_tests() {
  local file
  for file in "$root"/tests/CMakeLists.txt "$root"/tests/*/CMakeLists.txt; do
    case "$file" in
      */windows/* | */e2e/* | */real_windows/*) only_windows=1 ;;
      *) only_windows=0 ;;
    esac
    awk -v only_windows="$only_windows" '
      /^ *if\(WIN32\)/ { depth++; windows[depth] = 1; native[depth] = 0; next }
      /^ *if\(NOT WIN32\)/ { depth++; windows[depth] = 0; native[depth] = 1; next }
      /^ *if\(/ { depth++; windows[depth] = 0; native[depth] = 0; next }
      /^ *endif\(\)/ { if (depth > 0) depth--; next }
      /^ *return\(\)/ && depth > 0 { after_return = 1 }
      match($0, /add_test\(NAME [A-Za-z_0-9]+/) {
        name = substr($0, RSTART + 14, RLENGTH - 14)
        win = only_windows || after_return
        nat = 0
        for (d = 1; d <= depth; d++) { if (windows[d]) win = 1; if (native[d]) nat = 1 }
        print name, (win ? "windows" : nat ? "native" : "both")
      }' "$file"
  done
}

# Sets run_native and run_windows (yes/no), only_regex (the CTest tests to
# run, exactly) and exports GTEST_FILTER (which of their GoogleTest tests;
# the test programs read it) for the test NAME ($1); $2: yes for --wine.
select_only() {
  local name=$1 wine_wanted=$2 file suites where=""
  run_native=no
  run_windows=no
  only_regex=""
  unset GTEST_FILTER
  file=$(cd "$root/tests" && find . \( -name "${name}_test.cpp" -o -name "${name}.cpp" \) -not -path './support/*' |
         sed 's|^\./||' | head -n 1)
  [[ -n "$file" ]] || where=$(ctest_tests | awk -v name="$name" '$1 == name { print $2; exit }')
  if [[ -n "$file" ]]; then
    # A test file: every suite it defines, parameterised ones under any prefix.
    suites=$(sed -n -E 's/^(TEST|TEST_F|TEST_P)\(([A-Za-z0-9_]+),.*/\2/p' "$root/tests/$file" | sort -u)
    if [[ -z "$suites" ]]; then
      echo "test.sh: tests/$file defines no test" >&2
      return 1
    fi
    GTEST_FILTER=$(for suite in $suites; do printf '%s.*:*/%s.*:' "$suite" "$suite"; done)
    GTEST_FILTER=${GTEST_FILTER%:}
    export GTEST_FILTER
    case "$file" in
      windows/* | e2e/* | real_windows/*) only_regex="^${file%%/*}\$"; run_windows=yes ;;
      *_windows_test.cpp) only_regex='^unit$'; run_windows=yes ;;
      *) only_regex='^unit$'; if [[ $wine_wanted == yes ]]; then run_windows=yes; else run_native=yes; fi ;;
    esac
  elif [[ -n "$where" ]]; then
    # A CTest test of its own, which brings the fixtures it needs.
    only_regex="^$name\$"
    if [[ $where == native && $wine_wanted == yes ]]; then
      echo "test.sh: $name runs natively only" >&2
      return 1
    fi
    if [[ $where == native || ($where == both && $wine_wanted == no) ]]; then run_native=yes; else run_windows=yes; fi
  elif [[ "$name" =~ [.*?/] || "$name" =~ ^[A-Z] ]]; then
    # A GoogleTest filter, over every test program of the build.
    export GTEST_FILTER=$name
    if [[ $wine_wanted == yes ]]; then
      only_regex='^(unit|windows|e2e|real_windows)$'
      run_windows=yes
    else
      only_regex='^unit$'
      run_native=yes
    fi
  else
    echo "test.sh: no test file tests/**/${name}_test.cpp, no CTest test $name, and not a GoogleTest filter" >&2
    return 1
  fi
}

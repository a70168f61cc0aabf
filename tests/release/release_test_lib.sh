# Shared by the release tests (sourced; $root is the source tree): a compiler
# cache where there is one, which spares repeated builds of the same sources
# their compiling (the image's bytes come from the link and the build steps
# all the same), and the count of failures each test reports at its end.

if command -v ccache >/dev/null; then
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
fi

failures=0
problem() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Ends the test: the summary given when nothing failed, else the count; the
# status says which.
finish_test() {
  if [[ $failures -eq 0 ]]; then echo "$1"; else echo "$failures failures"; fi
  [[ $failures -eq 0 ]]
}

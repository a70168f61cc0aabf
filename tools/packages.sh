# Shared by tools/build.sh and tools/test.sh: installs Debian packages that
# are not installed yet, and only those (nothing is fetched when all are there).

# Runs a command as root (directly, or through sudo when there is one).
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null; then
    sudo -n "$@"
  else
    echo "need root to run: $*" >&2
    return 1
  fi
}

# Installs the packages named that dpkg does not list as installed.
# The package lists are refreshed first whenever something must be installed.
ensure_packages() {
  local missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "installing: ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
}

# Two compile jobs at most: the machines are small.
jobs_for_build() {
  local cores
  cores=$(nproc 2>/dev/null || echo 2)
  (( cores > 2 )) && cores=2
  echo "$cores"
}

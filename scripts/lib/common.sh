# Sourced by the scripts in scripts/: installs missing Debian packages, and
# what every script's --help and option handling share.
#
# Package lists live in scripts/packages/: build.txt is what building the
# programs needs, test-*.txt what the tests need on top of it. One package a
# line; "#" starts a comment.
#
# The builds themselves are the presets of CMakePresets.json: each script
# configures, builds and tests with `cmake --preset X`, `cmake --build
# --preset X` and `ctest --preset X`, run from the project's folder (where
# CMake looks for the presets).

nw_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

nw_packages() {
  local f
  for f in "$@"; do
    [ -f "$f" ] && sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$f"
  done
}

# nw_ensure_packages LISTFILE...: installs whatever the lists name and the
# machine lacks. Uses sudo when not root.
nw_ensure_packages() {
  local missing=() pkg
  while read -r pkg; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$pkg")
    fi
  done < <(nw_packages "$@" | sort -u)
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing Debian packages: ${missing[*]}" >&2
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; return 1; }
    sudo=(sudo)
  fi
  # Several scripts may install at once: install waits up to ten minutes for
  # another's hold on the package database instead of failing. update cannot
  # wait for the lock of the package lists that way, so it is tried again
  # while another holds that lock, for ten minutes too.
  local apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  local tries=0 err
  until err=$("${apt[@]}" update -qq 2>&1); do
    case "$err" in
      *'Could not get lock'*) ((++tries < 20)) && sleep 30 && continue ;;
    esac
    echo "$err" >&2
    return 1
  done
  [ -z "$err" ] || echo "$err" >&2
  "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

nw_jobs() {
  nproc 2>/dev/null || echo 2
}

# nw_help SCRIPT: prints the comment at the top of SCRIPT (after its #!
# line), which is its usage.
nw_help() {
  sed -n '2,/^[^#]/{/^#/p}' "$1" | sed 's/^# \{0,1\}//'
}

# nw_bad_usage SCRIPT MESSAGE: says what is wrong and how the script is
# used, on standard error, and exits with status 2.
nw_bad_usage() {
  echo "$(basename "$1"): $2" >&2
  nw_help "$1" >&2
  exit 2
}

# nw_ci: whether this runs in CI (the environment variable CI set, as CI
# services set it, and not to false or 0).
nw_ci() {
  case "${CI:-}" in
    '' | false | 0) return 1 ;;
    *) return 0 ;;
  esac
}

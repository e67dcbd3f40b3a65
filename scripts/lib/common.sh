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

# nw_build_progress NAME DONE: reads the output of `cmake --build` (Makefiles
# or Ninja, its standard error too) on standard input and shows on standard
# error what the build does, each line led by "NAME: ": on a terminal one
# line rewritten in place, with the step and the file at hand; elsewhere one
# line a step (a log). Once something was built, and the build did not fail,
# says "NAME: DONE (N s)"; when there was nothing to do, says nothing at all.
# Other lines (the compiler's warnings and errors) go on as they are, on
# lines of their own.
nw_build_progress() {
  local name=$1 done=$2 line step what shown=0 built=0 failed=0 tty=0 start
  start=$(date +%s)
  [ -t 2 ] && tty=1
  while IFS= read -r line; do
    if [[ "$line" =~ ^(\[\ *[0-9]+%\]\ Built\ target\ |ninja:\ no\ work\ to\ do|--\ |Scanning\ dependencies\ |Consolidate\ compiler\ ) ]]; then
      continue
    elif [[ "$line" =~ ^\[\ *([0-9]+%)\]\ (.*)$ ]] || [[ "$line" =~ ^\[([0-9]+/[0-9]+)\]\ (.*)$ ]]; then
      step=${BASH_REMATCH[1]} what=${BASH_REMATCH[2]}
    else
      if [ "$shown" -eq 1 ]; then printf '\n' >&2; fi
      shown=0
      printf '%s\n' "$line" >&2
      # make's and ninja's word that the build failed: no "built" then.
      if [[ "$line" =~ (\*\*\*\ .*Error\ [0-9]+$|^ninja:\ build\ stopped|^FAILED:\ ) ]]; then failed=1; fi
      continue
    fi
    built=1
    # "Building CXX object src/CMakeFiles/core.dir/app/core.cpp.o" is the
    # compiling of src/app/core.cpp.
    if [[ "$what" =~ ^Building\ [A-Z]+\ object\ (.*/)?CMakeFiles/[^/]*\.dir/(.*)\.(o|obj)$ ]]; then
      what="compiling ${BASH_REMATCH[1]}${BASH_REMATCH[2]}"
    elif [[ "$what" =~ ^Linking\ [A-Z]+\ (executable|static\ library|shared\ library)\ (.*)$ ]]; then
      what="linking ${BASH_REMATCH[2]##*/}"
    fi
    if [ "$tty" -eq 1 ]; then
      printf '\r\033[K%s: building [%s] %s' "$name" "$step" "${what:0:56}" >&2
      shown=1
    else
      printf '%s: building [%s] %s\n' "$name" "$step" "$what" >&2
    fi
  done
  if [ "$shown" -eq 1 ]; then printf '\r\033[K' >&2; fi
  if [ "$built" -eq 1 ] && [ "$failed" -eq 0 ]; then printf '%s: %s (%d s)\n' "$name" "$done" $(($(date +%s) - start)) >&2; fi
  return 0
}

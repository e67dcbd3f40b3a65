# Sourced by the scripts in scripts/: installs missing Debian packages.
#
# Package lists live in scripts/packages/: build.txt is what building the
# programs needs, test-*.txt what the tests need on top of it. One package a
# line; "#" starts a comment.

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
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

nw_jobs() {
  nproc 2>/dev/null || echo 2
}

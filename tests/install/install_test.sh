#!/usr/bin/env bash
# Checks what users get from the build: the install tree, the manual pages,
# the Debian package, and (as root) the package installed and removed again.
#
#   install_test.sh tree     BUILD CONFIG FILE...  install into a temporary DESTDIR
#                                                  and find exactly FILE... there,
#                                                  the README for installed programs
#                                                  among them
#   install_test.sh demo     SOURCE FILE...        the build scripts/demo makes
#                                                  (--build-only, in a temporary
#                                                  folder), then as tree
#   install_test.sh manpages BUILD VERSION PAGE... lint and render each page,
#                                                  check its compressed copy
#   install_test.sh package  BUILD CONFIG OUTDIR   cpack -G DEB into OUTDIR; check
#                                                  its control fields, that it
#                                                  holds the install tree and the
#                                                  Debian files, its README, and
#                                                  lintian
#   install_test.sh dpkg     OUTDIR                dpkg -i the package in OUTDIR,
#                                                  use it, dpkg -r it
#
# The environment gives CMAKE and CPACK (the build's own tools), VERSION (the
# project version), PROGRAMS (the project's programs, blank-separated),
# EMULATOR (what runs the build's programs here, blank-separated words, e.g.
# qemu-aarch64 for a cross build; empty for a native one) and, for package,
# SANITIZE (ON when the build is instrumented), ARCH (the package's Debian
# architecture), DEBIAN_DIR (the source folder of the package's Debian files)
# and LICENSE_FILE. Every failure is
# printed with FAIL and the run goes on; the status is 1 when anything failed,
# 77 when the check cannot run here (ctest reports it as skipped).
set -uo pipefail

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
note() { echo "note: $*"; }
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
  exit 0
}
skip() {
  echo "skipped: $*"
  exit 77
}
need() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "FAIL: $tool is not installed (see scripts/packages/test-install.txt)"; exit 1; }
  done
}

for variable in CMAKE CPACK VERSION; do
  [ -n "${!variable:-}" ] || { echo "FAIL: $variable is not set (tests/install/CMakeLists.txt sets it)"; exit 1; }
done
PROGRAMS=${PROGRAMS:-}
SANITIZE=${SANITIZE:-OFF}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/nmeawatch-install.XXXXXX") || exit 1
cleanup_scratch() { rm -rf "$scratch"; }
trap cleanup_scratch EXIT

# The regular files and symbolic links below a folder, relative, sorted.
tree_files() {
  (cd "$1" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
}

# install_into DESTDIR BUILD CONFIG: cmake --install with prefix /usr.
install_into() {
  local out
  if ! out=$(DESTDIR="$1" "$CMAKE" --install "$2" --prefix /usr --config "$3" 2>&1); then
    echo "$out"
    fail "cmake --install $2 --prefix /usr (DESTDIR=$1) failed"
    return 1
  fi
}

# run PROGRAM ARG...: runs one of the build's programs, through EMULATOR
# when the build is for another machine.
read -r -a emulator <<<"${EMULATOR:-}"
run() {
  "${emulator[@]}" "$@"
}

# The version a program prints for --version, checked against VERSION.
check_version_option() {
  local binary=$1 out
  if ! out=$(run "$binary" --version </dev/null 2>&1); then
    fail "$binary --version failed: $out"
  elif [[ "$out" != *"$VERSION"* ]]; then
    fail "$binary --version prints \"$out\", not the project version $VERSION"
  fi
}

# check_readme FILE: the README.md installed for users of the programs, who
# have neither the source's scripts/ nor a build/ folder.
check_readme() {
  local readme=$1 topic
  [ -f "$readme" ] || { fail "the installed README.md is missing"; return; }
  if grep -nE '(^|[^[:alnum:]_.-])(scripts|build)/' "$readme"; then
    fail "the installed README.md speaks of scripts/ or build/ (lines above), which its readers do not have"
  fi
  for topic in ${PROGRAMS} 'nmeasim --run' dialout 'man nmeawatch'; do
    grep -qF -- "$topic" "$readme" || fail "the installed README.md does not mention \"$topic\""
  done
}

# check_tree BUILD CONFIG FILE...: cmake --install BUILD finds exactly FILE...
# below DESTDIR, and the installed programs run.
check_tree() {
  local build=$1 config=$2 dest=$scratch/dest f program binary page status
  shift 2
  install_into "$dest" "$build" "$config" || return 1
  tree_files "$dest" >"$scratch/have"
  printf '%s\n' "$@" | LC_ALL=C sort >"$scratch/want"
  while read -r f; do
    fail "cmake --install did not install /$f"
  done < <(LC_ALL=C comm -13 "$scratch/have" "$scratch/want")
  while read -r f; do
    fail "cmake --install installed /$f, which is not in the list of tests/install/CMakeLists.txt"
  done < <(LC_ALL=C comm -23 "$scratch/have" "$scratch/want")

  for program in ${PROGRAMS}; do
    binary=$dest/usr/bin/$program
    [ -x "$binary" ] || { fail "/usr/bin/$program is not executable"; continue; }
  done
  check_readme "$dest/usr/share/doc/nmeawatch/README.md"
  for page in "$dest"/usr/share/man/man1/*.1.gz; do
    [ -e "$page" ] || continue
    gzip -dc "$page" | grep -q "^\.TH .*\"[^\"]* $VERSION\"" ||
      fail "installed $(basename "$page") does not carry version $VERSION in its .TH line"
  done
  for program in nmeawatch nmeasim fileout2gpx; do
    check_version_option "$dest/usr/bin/$program"
  done
  # The monitor's --help goes to standard output with status 0; any other
  # argument is refused with the usage on standard error, before the
  # terminal or a port is touched.
  run "$dest/usr/bin/nmeawatch" --help </dev/null >"$scratch/out" 2>"$scratch/err"
  status=$?
  { [ "$status" -eq 0 ] && grep -q '^usage: nmeawatch' "$scratch/out" && [ ! -s "$scratch/err" ]; } ||
    fail "installed nmeawatch --help exits with $status: $(cat "$scratch/out" "$scratch/err")"
  run "$dest/usr/bin/nmeawatch" --port=1 </dev/null >"$scratch/out" 2>"$scratch/err"
  status=$?
  { [ "$status" -eq 2 ] && grep -q '^usage: nmeawatch' "$scratch/err" && [ ! -s "$scratch/out" ]; } ||
    fail "installed nmeawatch --port=1 exits with $status, not 2: $(cat "$scratch/out" "$scratch/err")"
}

mode=${1:-}
shift || true

case "$mode" in
tree)
  check_tree "$@"
  finish
  ;;

demo)
  # What the README does after the demo: fileout2gpx from build/, then
  # cmake --install build. The demo builds and stops with --build-only, into
  # NMEAWATCH_DEMO_BUILD instead of the source's build/.
  source_dir=$1
  shift
  demo_build=$scratch/demo-build
  mkdir -p "$scratch/cwd"
  if ! (cd "$scratch/cwd" && NMEAWATCH_DEMO_BUILD=$demo_build timeout 280 "$source_dir/scripts/demo" --build-only \
    </dev/null >"$scratch/demo.log" 2>&1); then
    cat "$scratch/demo.log"
    fail "scripts/demo --build-only failed"
    finish
  fi
  [ -e "$scratch/cwd/FILEOUT.TXT" ] && fail "scripts/demo --build-only ran the monitor: it wrote FILEOUT.TXT"
  # A first build shows what it does, step by step in a log, and how it
  # ended; a build that is up to date says nothing of building.
  grep -q '^demo: building \[[ 0-9]*%\] compiling src/.*\.cpp$' "$scratch/demo.log" ||
    fail "scripts/demo showed no progress while it built: $(head -c 600 "$scratch/demo.log")"
  grep -q "^demo: built nmeawatch, nmeasim and fileout2gpx in $demo_build ([0-9]* s)\$" "$scratch/demo.log" ||
    fail "scripts/demo did not say that the build ended: $(tail -c 600 "$scratch/demo.log")"
  if ! (cd "$scratch/cwd" && NMEAWATCH_DEMO_BUILD=$demo_build timeout 120 "$source_dir/scripts/demo" --build-only \
    </dev/null >"$scratch/again.log" 2>&1); then
    cat "$scratch/again.log"
    fail "scripts/demo --build-only failed on a build that is up to date"
  elif grep -q 'building\|built ' "$scratch/again.log"; then
    fail "scripts/demo spoke of building a build that is up to date: $(cat "$scratch/again.log")"
  fi
  for program in ${PROGRAMS}; do
    [ -x "$demo_build/$program" ] || fail "scripts/demo did not build build/$program"
  done
  if [ -x "$demo_build/fileout2gpx" ]; then
    printf 'GPRMC;081836;A;3751.65;S;14507.36;E;000.5;054.7;130998;011.3;E;' >"$scratch/cwd/FILEOUT.TXT"
    if ! (cd "$scratch/cwd" && "$demo_build/fileout2gpx" FILEOUT.TXT >track.gpx 2>"$scratch/err"); then
      fail "build/fileout2gpx FILEOUT.TXT > track.gpx failed: $(cat "$scratch/err")"
    elif ! grep -q '<trkpt lat="-37\.86' "$scratch/cwd/track.gpx"; then
      fail "build/fileout2gpx FILEOUT.TXT gives no track point at 37.86 S: $(head -c 600 "$scratch/cwd/track.gpx")"
    fi
  fi
  # The manual pages the README shows with man -l are pages the demo's build
  # makes, which read well: no source page with @VARIABLE@ left in it.
  pages=$(grep -o 'man -l [^`]*' "$source_dir/README.md" | sed 's/^man -l //' | sort -u)
  [ -n "$pages" ] || fail "the README shows no manual page with man -l"
  for page in $pages; do
    case "$page" in
      build/*) built=$demo_build/${page#build/} ;;
      *) fail "the README's man -l $page is no page of the build"; continue ;;
    esac
    if [ ! -f "$built" ]; then
      fail "the README's man -l $page: the build makes no such page"
    elif grep -q '@[A-Z_]*@' "$built"; then
      fail "the README's man -l $page shows $(grep -o '@[A-Z_]*@' "$built" | head -1)"
    fi
  done
  grep -n '\.1\.in' "$source_dir/README.md" && fail "the README points at a manual page's source (.1.in)"
  check_tree "$demo_build" RelWithDebInfo "$@"
  finish
  ;;

manpages)
  build=$1 version=$2
  shift 2
  need mandoc lexgrog man
  for page in "$@"; do
    name=$(basename "$page")
    [ -f "$page" ] || { fail "$page is missing"; continue; }
    # Every mandoc message counts, style ones too: a page must lint clean.
    lint=$(mandoc -T lint -W style "$page" 2>&1)
    [ -z "$lint" ] || fail "mandoc -T lint $name: $lint"
    # man-db's own parser must find the NAME line that apropos and whatis use.
    whatis=$(lexgrog "$page" 2>&1) || fail "lexgrog cannot parse $name: $whatis"
    program=${name%.1}
    [[ "$whatis" == *"\"$program - "* ]] || fail "lexgrog $name gives \"$whatis\", not \"$program - ...\""
    grep -q "^\.TH [A-Z0-9]* 1 [0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\} \"$program $version\" " "$page" ||
      fail "$name: .TH line lacks the date or \"$program $version\": $(grep '^\.TH' "$page")"
    grep -q '@[A-Z_]*@' "$page" && fail "$name: unreplaced @VARIABLE@ left: $(grep -o '@[A-Z_]*@' "$page" | head -1)"
    # groff through man, with its warnings on, in a UTF-8 and an ASCII
    # locale and at the narrowest common width.
    for locale in C.UTF-8 C; do
      for width in 80 60; do
        rendered=$(LC_ALL=$locale MANWIDTH=$width MAN_KEEP_FORMATTING= man --warnings=all -l "$page" 2>"$scratch/err")
        status=$?
        [ "$status" -eq 0 ] || fail "man -l $name ($locale, $width columns) exits with $status"
        [ -s "$scratch/err" ] && fail "man -l $name ($locale, $width columns) warns: $(cat "$scratch/err")"
        [[ "$rendered" == *NAME* && "$rendered" == *"SEE ALSO"* ]] ||
          fail "man -l $name ($locale, $width columns) renders no NAME or SEE ALSO section"
      done
    done
    grep -q '^\.SH SEE ALSO' "$page" || fail "$name has no SEE ALSO section"
    # What is installed is the compressed copy.
    if [ ! -f "$page.gz" ]; then
      fail "$name.gz, the compressed page that is installed, is missing"
    elif ! gzip -dc "$page.gz" | cmp -s - "$page"; then
      fail "$name.gz does not hold the same text as $name"
    fi
  done
  finish
  ;;

package)
  build=$1 config=$2 outdir=$3
  need dpkg-deb dpkg dpkg-parsechangelog lintian readelf
  for variable in ARCH DEBIAN_DIR LICENSE_FILE; do
    [ -n "${!variable:-}" ] || { echo "FAIL: $variable is not set (tests/install/CMakeLists.txt sets it)"; exit 1; }
  done
  # The package's version is the one of the changelog's top entry, and that
  # entry is for this version of the project.
  deb_version=$(dpkg-parsechangelog -l "$DEBIAN_DIR/changelog" -S Version 2>&1) ||
    { fail "dpkg-parsechangelog cannot read $DEBIAN_DIR/changelog: $deb_version"; finish; }
  [ "${deb_version%-*}" = "$VERSION" ] ||
    fail "the top entry of $DEBIAN_DIR/changelog is for $deb_version, not for the project's version $VERSION"
  rm -rf "$outdir"
  mkdir -p "$outdir"
  # Under a strict umask, which the folders of the package must not take on.
  if ! (umask 077 && "$CPACK" -G DEB -B "$outdir" --config "$build/CPackConfig.cmake") >"$scratch/cpack.log" 2>&1; then
    cat "$scratch/cpack.log"
    fail "cpack -G DEB failed"
    finish
  fi
  grep -i 'warning\|error' "$scratch/cpack.log" && fail "cpack printed warnings or errors (above)"
  debs=("$outdir"/*.deb)
  [ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || { fail "cpack made no single .deb in $outdir: ${debs[*]}"; finish; }
  deb=${debs[0]}
  arch=$ARCH
  [ "$(basename "$deb")" = "nmeawatch_${deb_version}_${arch}.deb" ] ||
    fail "package file is $(basename "$deb"), not nmeawatch_${deb_version}_${arch}.deb"

  field() { dpkg-deb --field "$deb" "$1"; }
  [ "$(field Package)" = nmeawatch ] || fail "Package is \"$(field Package)\", not nmeawatch"
  [ "$(field Version)" = "$deb_version" ] || fail "Version is \"$(field Version)\", not $deb_version"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture is \"$(field Architecture)\", not $arch"
  [ "$(field Section)" = utils ] || fail "Section is \"$(field Section)\", not utils"
  [[ "$(field Maintainer)" == *"<"*"@"*">" ]] || fail "Maintainer \"$(field Maintainer)\" has no address"
  [ -n "$(field Description)" ] || fail "the package has no Description"
  depends=$(field Depends)
  echo "Depends: $depends"
  # One package name a line, versions dropped.
  dep_names=$(tr ',' '\n' <<<"$depends" | sed -e 's/(.*)//' -e 's/[[:space:]]//g' | sed '/^$/d')
  grep -qx 'libtinfo[0-9]*' <<<"$dep_names" ||
    fail "Depends does not name the terminfo runtime (libtinfo6): $depends"
  grep -qx 'libc6' <<<"$dep_names" || fail "Depends does not name libc6: $depends"
  # A cross build's dependencies are the target's own packages (libc6 of
  # arm64), never the cross toolchain's copies of them (libc6-arm64-cross),
  # which dpkg-shlibdeps names when the target's libraries are missing here.
  cross_deps=$(grep -E -- '-cross$' <<<"$dep_names" | paste -sd ' ')
  [ -z "$cross_deps" ] ||
    fail "Depends names the cross toolchain's packages $cross_deps (install the target's libraries, e.g. libstdc++6:$arch): $depends"
  sanitizer_deps=$(grep -E '^lib(asan|ubsan|tsan|lsan)[0-9]*$' <<<"$dep_names" | paste -sd ' ')
  if [ "$SANITIZE" = ON ]; then
    [ -n "$sanitizer_deps" ] &&
      note "this build is instrumented, so its package also depends on ${sanitizer_deps}: a package for users is made from an ordinary build"
  elif [ -n "$sanitizer_deps" ]; then
    fail "a build without sanitizers makes a package that depends on ${sanitizer_deps}"
  fi

  # The package holds the files cmake --install puts below /usr, with the
  # copyright file in place of LICENSE, the Debian changelog and lintian's
  # overrides.
  doc=usr/share/doc/nmeawatch
  dpkg-deb -c "$deb" >"$scratch/listing" || fail "dpkg-deb -c cannot list $deb"
  awk '$1 !~ /^d/ { p = $6; sub(/^\.\//, "", p); print p }' "$scratch/listing" | LC_ALL=C sort >"$scratch/deb-files"
  install_into "$scratch/dest" "$build" "$config" || finish
  { tree_files "$scratch/dest" | grep -vx "$doc/LICENSE"
    printf '%s\n' "$doc/copyright" "$doc/changelog.Debian.gz" usr/share/lintian/overrides/nmeawatch
  } | LC_ALL=C sort >"$scratch/want-files"
  if ! diff -u --label "install tree and Debian files" --label package "$scratch/want-files" "$scratch/deb-files" >"$scratch/diff"; then
    cat "$scratch/diff"
    fail "the package's files differ from the install tree and the Debian files (diff above)"
  fi

  # The files themselves, as dpkg would install them.
  mkdir -p "$scratch/unpacked"
  dpkg-deb -x "$deb" "$scratch/unpacked" || fail "dpkg-deb -x cannot unpack $deb"
  check_readme "$scratch/unpacked/$doc/README.md"
  # The programs are built for the package's architecture.
  case "$arch" in
    amd64) machine='Advanced Micro Devices X86-64' ;;
    i386) machine='Intel 80386' ;;
    arm64) machine=AArch64 ;;
    armhf | armel) machine=ARM ;;
    *) machine= ;;
  esac
  for program in "$scratch"/unpacked/usr/bin/*; do
    [ -n "$machine" ] || { note "no ELF machine known for $arch; $(basename "$program") not checked"; break; }
    header=$(readelf -h "$program" 2>&1)
    grep -q "^ *Machine: *$machine\$" <<<"$header" ||
      fail "usr/bin/$(basename "$program") is not for $arch ($machine): $(grep 'Machine:' <<<"$header")"
    # armhf passes floating-point arguments in VFP registers, armel does not.
    case "$arch" in
      armhf) grep -q 'hard-float ABI' <<<"$header" || fail "usr/bin/$(basename "$program") is not hard-float (armhf)" ;;
      armel) grep -q 'soft-float ABI' <<<"$header" || fail "usr/bin/$(basename "$program") is not soft-float (armel)" ;;
    esac
  done
  changelog=$scratch/unpacked/$doc/changelog.Debian.gz
  if [ -f "$changelog" ]; then
    gzip -dc "$changelog" | cmp -s - "$DEBIAN_DIR/changelog" ||
      fail "$doc/changelog.Debian.gz does not hold $DEBIAN_DIR/changelog"
  fi
  # The licence in the copyright file is LICENSE's, word for word: its
  # continuation lines without their leading blank, " ." as an empty line.
  copyright=$scratch/unpacked/$doc/copyright
  license=$LICENSE_FILE
  if [ -f "$copyright" ]; then
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "$doc/copyright is not in the machine-readable format: $(head -1 "$copyright")"
    holder=$(sed -n 's/^Copyright (c) //p' "$license")
    grep -qx "Copyright: $holder" "$copyright" || fail "$doc/copyright does not name \"$holder\" as LICENSE does"
    # Paragraphs of "Field: value" lines and their continuation lines, which
    # start with a blank and are never blank only (an empty line in a text
    # is " ."); an empty line ends a paragraph.
    awk -v name="$doc/copyright" '/^$/ { start = 1; next }
         start && !/^[A-Za-z][A-Za-z-]*:/ || !/^[A-Za-z][A-Za-z-]*:/ && !/^ / || /^[[:space:]]+$/ {
           printf "FAIL: %s line %d is neither a field nor its continuation: \"%s\"\n", name, NR, $0; bad = 1 }
         { start = 0 } END { exit bad }' "$copyright" || failures=$((failures + 1))
    awk '/^License: Expat$/ { n++; next } n == 2 && /^$/ { exit }
         n == 2 { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$copyright" >"$scratch/license-text"
    sed -n '/^Permission /,$p' "$license" | diff -u --label LICENSE --label "$doc/copyright" - "$scratch/license-text" \
      >"$scratch/diff" || { cat "$scratch/diff"; fail "the licence text in $doc/copyright is not LICENSE's (diff above)"; }
  fi
  # Every override is explained: a comment stands above each one.
  overrides=$scratch/unpacked/usr/share/lintian/overrides/nmeawatch
  if [ -f "$overrides" ]; then
    awk '/^[^#[:space:]]/ && prev !~ /^#/ { print "FAIL: lintian override without a comment above it: " $0; bad = 1 }
         { prev = $0 } END { exit bad }' "$overrides" || failures=$((failures + 1))
  fi
  # Owners and modes as dpkg expects them.
  awk '$1 !~ /^d/ && $2 != "root/root" { print $6 }' "$scratch/listing" | while read -r f; do
    echo "FAIL: $f in the package is not owned by root/root"
  done | grep . && failures=$((failures + 1))
  while read -r perms _ _ _ _ path _; do
    case "$path" in
      ./usr/bin/*) [ "$perms" = -rwxr-xr-x ] || fail "$path has mode $perms, not -rwxr-xr-x" ;;
      ./usr/share/*) [ "$perms" = -rw-r--r-- ] || fail "$path has mode $perms, not -rw-r--r--" ;;
    esac
  done < <(awk '$1 !~ /^d/' "$scratch/listing")
  awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print "FAIL: folder " $6 " has mode " $1 ", not drwxr-xr-x"; bad = 1 }
       END { exit bad }' "$scratch/listing" || failures=$((failures + 1))

  # lintian, pedantic tags included: no error and no warning but the
  # overridden ones, no override that matches nothing. The informational tags
  # are shown.
  lintian --pedantic --display-info --fail-on error,warning "$deb" >"$scratch/lintian" 2>"$scratch/lintian.err"
  status=$?
  grep -v 'running with root privileges is not recommended' "$scratch/lintian.err" >>"$scratch/lintian"
  echo "lintian $(basename "$deb"):"
  sed 's/^/  /' "$scratch/lintian"
  [ -f "$overrides" ] && { echo "with the overrides:"; sed 's/^/  /' "$overrides"; }
  [ "$status" -eq 0 ] || fail "lintian exits with $status: errors or warnings (above)"
  grep -E 'unused-override|mismatched-override' "$scratch/lintian" >/dev/null &&
    fail "lintian reports overrides in packaging/debian/lintian-overrides that match nothing (above)"
  finish
  ;;

dpkg)
  outdir=$1
  [ "$(id -u)" -eq 0 ] || skip "installing the package needs root"
  command -v dpkg >/dev/null || skip "dpkg is not installed"
  [ "${NMEAWATCH_SKIP_DPKG:-}" = 1 ] && skip "NMEAWATCH_SKIP_DPKG=1"
  need dpkg-deb dpkg-query man flock
  debs=("$outdir"/*.deb)
  [ -f "${debs[0]}" ] || { fail "no package in $outdir (the package test makes it)"; finish; }
  deb=${debs[0]}

  # Test runs of other build folders on this machine install the same
  # package: one at a time.
  exec 9>"${TMPDIR:-/tmp}/nmeawatch-dpkg-test.lock"
  flock -w 300 9 || { fail "another run holds the package test lock for 5 minutes"; finish; }
  if dpkg-query -W -f='${Status}' nmeawatch 2>/dev/null | grep -q 'ok installed'; then
    skip "nmeawatch is installed on this machine already; leaving it alone"
  fi

  # dpkg refuses to run while apt or another dpkg holds its lock; wait a while.
  dpkg_run() {
    local try out
    for try in $(seq 1 60); do
      if out=$(dpkg "$@" 2>&1); then
        return 0
      fi
      grep -qi 'lock' <<<"$out" || break
      sleep 1
    done
    echo "$out"
    return 1
  }
  installed=0
  remove_on_exit() {
    [ "$installed" -eq 1 ] && dpkg_run -r nmeawatch >/dev/null
    cleanup_scratch
  }
  trap remove_on_exit EXIT

  if ! dpkg_run -i "$deb"; then
    installed=1
    fail "dpkg -i $(basename "$deb") failed"
    finish
  fi
  installed=1
  dpkg-query -W -f='${Status}' nmeawatch | grep -q 'install ok installed' ||
    fail "after dpkg -i, dpkg-query says: $(dpkg-query -W -f='${Status}' nmeawatch)"
  for program in ${PROGRAMS}; do
    [ -x "/usr/bin/$program" ] || fail "/usr/bin/$program is not there after dpkg -i"
  done
  for program in nmeawatch nmeasim fileout2gpx; do
    check_version_option "/usr/bin/$program"
  done
  if grep -rqs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/; then
    note "dpkg on this machine excludes /usr/share/man; man -w not checked"
  else
    for program in ${PROGRAMS}; do
      pages=$(man -aw "$program" 2>&1)
      grep -qx "/usr/share/man/man1/$program\\.1\\.gz" <<<"$pages" ||
        fail "man -w $program does not find /usr/share/man/man1/$program.1.gz: $pages"
    done
  fi

  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { p = $6; sub(/^\./, "", p); print p }' >"$scratch/files"
  if ! dpkg_run -r nmeawatch; then
    fail "dpkg -r nmeawatch failed"
    finish
  fi
  installed=0
  dpkg-query -W -f='${Status}' nmeawatch 2>/dev/null | grep -q 'ok installed' &&
    fail "nmeawatch is still installed after dpkg -r"
  while read -r f; do
    [ -e "$f" ] && fail "$f is still there after dpkg -r"
  done <"$scratch/files"
  finish
  ;;

*)
  echo "usage: $0 tree|demo|manpages|package|dpkg ..." >&2
  exit 2
  ;;
esac

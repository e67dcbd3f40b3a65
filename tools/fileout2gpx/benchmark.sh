#!/usr/bin/env bash
# Times fileout2gpx on a large generated log against plain reads of the same
# file and shows its peak memory.
#   tools/fileout2gpx/benchmark.sh [BUILD_DIR] [MEGABYTES]   (defaults: build 300)
set -euo pipefail
build=${1:-build}
megabytes=${2:-300}
program="$build/fileout2gpx"
[ -x "$program" ] || { echo "no $program: build it first" >&2; exit 2; }
command -v /usr/bin/time >/dev/null || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

log=$(mktemp "${TMPDIR:-/tmp}/fileout2gpx-bench-XXXXXX")
trap 'rm -f "$log"' EXIT

# 20000 different records of 13-field sentences, repeated up to the size.
awk -v megabytes="$megabytes" 'BEGIN {
  srand(1)
  for (i = 0; i < 20000; i++) {
    lat = rand() * 89.99; lon = rand() * 179.99
    block = block sprintf("GPRMC;%02d%02d%02d.%03d;A;%02d%07.4f;%s;%03d%07.4f;%s;%05.1f;%05.1f;%02d%02d%02d;%05.1f;%s;",
      i % 24, int(i / 24) % 60, i % 60, i % 1000, int(lat), (lat - int(lat)) * 60, (i % 2 ? "N" : "S"),
      int(lon), (lon - int(lon)) * 60, (i % 3 ? "E" : "W"), rand() * 60, rand() * 359.9,
      1 + i % 28, 1 + i % 12, i % 100, rand() * 20, (i % 5 ? "E" : "W"))
  }
  for (n = 0; n < megabytes * 1048576; n += length(block)) printf "%s", block
}' > "$log"
echo "log: $(stat -c %s "$log") bytes"

timing=$(mktemp "${TMPDIR:-/tmp}/fileout2gpx-time-XXXXXX")
trap 'rm -f "$log" "$timing"' EXIT
# timed LABEL COMMAND...: runs COMMAND with its output thrown away, then
# prints LABEL with the elapsed time and the peak memory.
timed() {
  local label=$1
  shift
  /usr/bin/time -o "$timing" -f "%e s (user %U s, system %S s), peak RSS %M KB" "$@" \
    > /dev/null 2> /dev/null
  echo "$label: $(cat "$timing")"
}

cat "$log" > /dev/null
timed "cat, file cached" cat "$log"
timed "dd, direct I/O (uncached)" dd if="$log" of=/dev/null bs=1M iflag=direct
for format in gpx csv geojson; do
  timed "fileout2gpx --$format" "$program" "--$format" "$log"
done

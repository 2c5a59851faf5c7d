#!/usr/bin/env bash
# Time from process start to the first paint of the main window, under Xvfb, for the program and
# for a minimal Qt window beside it in the same run; prints both medians, their ratio and the peak
# resident memory (VmHWM) of each.
#   bench/startup.sh [runs]     (default 21)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-21}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target startup_register startup_minimal >/dev/null

source scripts/xvfb.sh
start_xvfb
# The windows' recovery files in a folder of this run's (an empty one, as on a machine where no
# window closed before saving): none of the user's is offered, none of these left for the user.
data=$(mktemp -d)
export XDG_DATA_HOME="$data"
trap 'stop_xvfb; rm -rf "$data"' EXIT

measure() {  # prints "milliseconds peak_kb"
  local start out
  start=$(date +%s%N)
  out=$("$1" 2>/dev/null) || { echo "$1 failed" >&2; return 1; }
  local paint=${out#*first_paint_ns=}; paint=${paint%% *}
  local peak=${out#*peak_kb=}
  echo "$(( (paint - start) / 1000 )) $peak"
}

: > /tmp/startup-register.txt
: > /tmp/startup-minimal.txt
measure build/bench/startup_register >/dev/null  # warm the caches once for both
measure build/bench/startup_minimal >/dev/null
for _ in $(seq "$runs"); do
  line=$(measure build/bench/startup_register)
  echo "$line" >> /tmp/startup-register.txt
  line=$(measure build/bench/startup_minimal)
  echo "$line" >> /tmp/startup-minimal.txt
done

python3 - "$runs" <<'PY'
import statistics, sys
def load(name):
    rows = [tuple(map(int, l.split())) for l in open(f"/tmp/startup-{name}.txt") if l.strip()]
    return statistics.median(r[0] for r in rows) / 1000, statistics.median(r[1] for r in rows)
prog_ms, prog_kb = load("register")
min_ms, min_kb = load("minimal")
print(f"runs each: {sys.argv[1]}")
print(f"{'':18}{'first paint (ms)':>18}{'peak memory (MiB)':>20}")
print(f"{'register':18}{prog_ms:18.1f}{prog_kb/1024:20.1f}")
print(f"{'minimal Qt window':18}{min_ms:18.1f}{min_kb/1024:20.1f}")
print(f"{'ratio':18}{prog_ms/min_ms:18.2f}{prog_kb/min_kb:20.2f}")
PY

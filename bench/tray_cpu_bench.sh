#!/usr/bin/env bash
# CPU the tray icon costs: the program connected to a simulated sensor
# whose value changes every second, once without and once with its tray
# icon (in trayer, an XEmbed tray), each for SECONDS (default 60) in a
# private Xvfb (bench/cpu_session.sh).  Prints the CPU share of each run
# (user + system time of the process over the wall time) and their
# difference; judges nothing.
#
# Usage: bench/tray_cpu_bench.sh BUILD_DIR [SECONDS]
set -euo pipefail

[[ $# -ge 1 ]] || { echo "usage: bench/tray_cpu_bench.sh BUILD_DIR [SECONDS]" >&2; exit 2; }
seconds=${2:-60}
command -v trayer >/dev/null || { echo "trayer is not installed (scripts/setup.sh test)" >&2; exit 1; }
source "$(dirname "${BASH_SOURCE[0]}")/cpu_session.sh" "$1"

trayer --edge bottom --align right --widthtype request --height 24 >/dev/null 2>&1 &
started $!

declare -A share
for tray in 0 1; do
  measure_cpu "port=COM3\ntray_icon=$tray\n" "$seconds"
  share[$tray]=$cpu_share
  echo "tray_icon=$tray: ${share[$tray]} % CPU over ${seconds} s" >&2
done
echo "cpu_percent_without_tray=${share[0]}"
echo "cpu_percent_with_tray=${share[1]}"
echo "cpu_percent_tray_cost=$(awk -v a="${share[1]}" -v b="${share[0]}" 'BEGIN { printf "%.2f", a - b }')"

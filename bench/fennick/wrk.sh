#!/usr/bin/env bash
# Loopback load on fennick-demo serving one static file, next to the same
# load on a minimal server on the same networking library serving the same
# bytes (fennick-bench-reference). Bounded: WRK_SECONDS (5) per run,
# WRK_CONNECTIONS (32) connections, 2 wrk threads. Prints requests per
# second and the 99th percentile latency of each. Needs Debian's wrk.
set -euo pipefail
build="${BUILD:-build}"
seconds="${WRK_SECONDS:-5}"
connections="${WRK_CONNECTIONS:-32}"
command -v wrk >/dev/null || { echo "wrk.sh: wrk not installed, skipped"; exit 0; }
dir="$(mktemp -d)"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
head -c 4096 /dev/urandom | base64 > "$dir/page.txt"

"$build/bin/fennick-demo" --port 0 --public "$dir" > "$dir/demo.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "ready to lead" "$dir/demo.log" 2>/dev/null && break; sleep 0.05; done
demo_port="$(head -1 "$dir/demo.log" | sed 's/.*://')"
"$build/bin/fennick-bench-reference" 0 "$dir/page.txt" 2 > "$dir/ref.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -q "listening on" "$dir/ref.log" 2>/dev/null && break; sleep 0.05; done
ref_port="$(head -1 "$dir/ref.log" | sed 's/.* //')"

run() {
  local name="$1" url="$2"
  local out
  out="$(wrk -t2 -c"$connections" -d"${seconds}s" --latency "$url")"
  local rps p99
  rps="$(echo "$out" | awk '/Requests\/sec/ {print $2}')"
  p99="$(echo "$out" | awk '$1 == "99%" {print $2}')"
  printf '%-28s %12s req/s   p99 %s\n' "$name" "$rps" "$p99"
}
run "fennick-demo (static file)" "http://127.0.0.1:$demo_port/page.txt"
run "reference (same bytes)" "http://127.0.0.1:$ref_port/page.txt"

#!/usr/bin/env bash
# Load on the real service: wrk posts a three-page document to POST /render
# on loopback for a bounded run and reports renders per second and the p50
# and p99 latencies, with the peak memory of the service (its render
# processes included). In the same run, WeasyPrint renders the very same
# print HTML (made by print-html) in one Python process, for
# comparison. Skips what is not installed.
set -euo pipefail
build="${BUILD:-build}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
doc="$root/bench/quenza_web/three_pages.md"
seconds="${LOAD_SECONDS:-10}"
connections="${LOAD_CONNECTIONS:-1}"
if ! command -v wrk >/dev/null; then echo "load_vs_weasyprint: wrk not installed, skipped"; exit 0; fi
[ -x "$build/bin/quenza-web" ] || { echo "load_vs_weasyprint: $build/bin/quenza-web not built, skipped"; exit 0; }

tmp="$(mktemp -d)"
server=""
sampler=""
cleanup() {
  [ -n "$sampler" ] && kill "$sampler" 2>/dev/null || true
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

mkdir "$tmp/tmp"
TMPDIR="$tmp/tmp" QUENZA_WEB_MAX_RENDERS_PER_MINUTE=1000000 QUENZA_WEB_MAX_QUEUE=64 \
  "$build/bin/quenza-web" --port 0 --bind 127.0.0.1 >"$tmp/out.log" 2>"$tmp/err.log" &
server=$!
url=""
for _ in $(seq 1 200); do
  url="$(grep -o 'http://127.0.0.1:[0-9]*' "$tmp/out.log" | head -n 1 || true)"
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "load_vs_weasyprint: quenza-web did not start"; cat "$tmp/err.log"; exit 1; }

curl -s -o "$tmp/one.pdf" -F "markdown=<$doc" "$url/render"
pages="$(pdfinfo "$tmp/one.pdf" 2>/dev/null | awk '/^Pages:/ {print $2}')"
echo "document: $(wc -c <"$doc") bytes of Markdown, ${pages:-?} pages"

# Peak resident memory of the service and its render processes, sampled.
(
  peak=0
  while kill -0 "$server" 2>/dev/null; do
    rss="$(ps -o rss= --pid "$server" --ppid "$server" 2>/dev/null | awk '{s += $1} END {print s + 0}')"
    [ "$rss" -gt "$peak" ] && peak="$rss" && echo "$peak" >"$tmp/peak"
    sleep 0.1
  done
) &
sampler=$!

python3 - "$doc" >"$tmp/post.lua" <<'PY'
import sys, urllib.parse
body = urllib.parse.urlencode({"markdown": open(sys.argv[1], encoding="utf-8").read()})
print('wrk.method = "POST"')
print('wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"')
print("wrk.body = %s" % ("[==[" + body + "]==]"))
print('''
local failed = 0
response = function(status, headers, body)
  if status ~= 200 then failed = failed + 1 end
end
done = function(summary, latency, requests)
  io.write(string.format("quenza-web: %.1f renders/s, p50 %.1f ms, p99 %.1f ms, %d requests, %d not 200\\n",
    summary.requests / (summary.duration / 1e6), latency:percentile(50) / 1000, latency:percentile(99) / 1000,
    summary.requests, summary.errors.status))
end''')
PY
threads=$(( connections < 2 ? connections : 2 ))
wrk -t "$threads" -c "$connections" -d "${seconds}s" --timeout 30s -s "$tmp/post.lua" "$url/render" | tail -n 1 |
  tee "$tmp/wrk.txt"
sleep 0.3
echo "quenza-web: peak RSS $(( $(cat "$tmp/peak" 2>/dev/null || echo 0) / 1024 )) MiB (service and render processes)"

if /usr/bin/python3 -c "import weasyprint" 2>/dev/null; then
  "$build/bin/print-html" <"$doc" >"$tmp/doc.html"
  /usr/bin/python3 - "$tmp/doc.html" >"$tmp/weasy.txt" <<'PY'
import statistics, sys, time, warnings, logging
warnings.filterwarnings("ignore")
logging.getLogger("weasyprint").setLevel(logging.ERROR)
import weasyprint
html = open(sys.argv[1], encoding="utf-8").read()
weasyprint.HTML(string=html).write_pdf()  # warm-up: fonts and caches
times = []
for _ in range(5):
    start = time.perf_counter()
    weasyprint.HTML(string=html).write_pdf()
    times.append((time.perf_counter() - start) * 1000)
p50 = statistics.median(times)
print("weasyprint: %.1f renders/s in one process, p50 %.1f ms (same print HTML, sequential)" % (1000 / p50, p50))
PY
  cat "$tmp/weasy.txt"
  ours="$(sed -n 's/.*p50 \([0-9.]*\) ms.*/\1/p' "$tmp/wrk.txt")"
  theirs="$(sed -n 's/.*p50 \([0-9.]*\) ms.*/\1/p' "$tmp/weasy.txt")"
  if [ -n "$ours" ] && [ -n "$theirs" ]; then
    awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "p50: quenza-web %.1f ms, WeasyPrint %.1f ms: %.1fx faster\n", a, b, b / a }'
  fi
else
  echo "weasyprint: not installed, skipped"
fi

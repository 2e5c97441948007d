#!/usr/bin/env bash
# Deploy the site
set -euo pipefail

NAME="world"
readonly COUNT=3
for i in $(seq 1 "$COUNT"); do
  echo "Hello, ${NAME} #$i\n" 'single $x' >> /tmp/out.log
done
if [[ -f "$HOME/.rc" && $COUNT -gt 2 ]]; then
  source ~/.rc
fi
total=$((COUNT * 2 + 1))
cat <<EOF
value: $total
EOF
files=`ls -1 | wc -l`

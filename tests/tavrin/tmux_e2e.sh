#!/bin/sh
# tavrin in a real terminal: a tmux pane of 50 columns and 12 rows shows a
# wrapped paragraph and a pager (less) that pages and quits, and shows
# colours even when the user's LESS lacks R.
tavrin="$1"
command -v tmux >/dev/null 2>&1 || exit 77
command -v less >/dev/null 2>&1 || exit 77
work="$(mktemp -d)"
sock="tavrin-e2e-$$"
cleanup() { tmux -L "$sock" kill-server 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $1"; tmux -L "$sock" capture-pane -p -t e2e 2>/dev/null; exit 1; }

printf '# Heading\n\n%s\n' "$(printf 'lorem ipsum dolor sit amet %.0s' 1 2 3 4 5 6)" > "$work/wrap.md"
i=0; : > "$work/long.md"
while [ $i -lt 30 ]; do printf 'line %d\n\n' "$i" >> "$work/long.md"; i=$((i+1)); done
{ printf '# Colour\n\n'; i=0; while [ $i -lt 30 ]; do printf 'bold **%d**\n\n' "$i"; i=$((i+1)); done; } > "$work/colour.md"

tmux -L "$sock" -f /dev/null new-session -d -s e2e -x 50 -y 12 "env -u NO_COLOR TERM=xterm-256color COLORFGBG='15;0' PAGER=less sh" || exit 77
sleep 0.3
# Waits up to 20 s: the suite may run on a loaded machine.
wait_for() {  # text
  n=0
  while [ $n -lt 200 ]; do
    tmux -L "$sock" capture-pane -p -t e2e | grep -q "$1" && return 0
    sleep 0.1; n=$((n+1))
  done
  return 1
}

# The markers are typed split by quotes (DO''NE) so that the typed command
# line itself never matches what wait_for looks for.
tmux -L "$sock" send-keys -t e2e "clear; '$tavrin' '$work/wrap.md'; echo DO''NE" Enter
wait_for DONE || fail "wrap run did not finish"
pane="$(tmux -L "$sock" capture-pane -p -t e2e)"
echo "$pane" | grep -q '^  Heading$' || fail "heading shown in colour without its marker"
lines="$(echo "$pane" | grep -c 'lorem')"
[ "$lines" -ge 3 ] || fail "paragraph wrapped over several lines"
echo "$pane" | awk 'length($0) > 50 { exit 1 }' || fail "no line wider than the pane"

tmux -L "$sock" send-keys -t e2e "clear; '$tavrin' '$work/long.md'; echo PAGER-DO''NE" Enter
wait_for 'line 0' || fail "pager shows the first page"
tmux -L "$sock" capture-pane -p -t e2e | grep -q 'line 29' && fail "pager shows only the first page"
tmux -L "$sock" send-keys -t e2e q
wait_for PAGER-DONE || fail "pager quits and tavrin ends"
# A LESS without R (here only X) would have less print the escape codes.
tmux -L "$sock" send-keys -t e2e "clear; LESS=X '$tavrin' '$work/colour.md'; echo COLOUR-DO''NE" Enter
wait_for 'bold 0' || fail "pager with LESS=X shows the first page"
pane="$(tmux -L "$sock" capture-pane -p -e -t e2e)"
echo "$pane" | grep -q 'ESC\[' && fail "pager with LESS=X shows raw escape codes"
printf '%s' "$pane" | grep -q "$(printf '\033')\[1m0" || fail "pager with LESS=X shows bold text"
tmux -L "$sock" send-keys -t e2e q
wait_for COLOUR-DONE || fail "pager with LESS=X quits and tavrin ends"
echo "ok: tmux end-to-end"

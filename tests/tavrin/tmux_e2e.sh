#!/bin/sh
# tavrin in a real terminal: a tmux pane of 50 columns and 12 rows shows a
# wrapped paragraph and a pager (less) that pages and quits, and shows
# colours even when the user's LESS lacks R; tables stay boxed as tmux draws
# them: rows with joined emoji line up, and a table too wide for the pane
# is shown one record per row within it.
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
# A family and a technologist: emoji joined by U+200D, each drawn in two cells.
printf '| a | b |\n|---|---|\n| \360\237\221\250\342\200\215\360\237\221\251\342\200\215\360\237\221\247 | x |\n| \360\237\247\221\342\200\215\360\237\222\273 | y |\n| ab | z |\n' > "$work/emoji.md"
i=1; row='|'; rule='|'
while [ $i -le 16 ]; do row="$row c$i |"; rule="$rule---|"; i=$((i+1)); done
printf '%s\n%s\n%s\n' "$row" "$rule" "$row" > "$work/wide.md"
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

# The column of the last character of each of the first $1 rows of the
# pane, as tmux placed them (copy mode's end of line).
ends() {
  tmux -L "$sock" copy-mode -t e2e
  tmux -L "$sock" send -t e2e -X top-line
  n=0
  while [ $n -lt "$1" ]; do
    tmux -L "$sock" send -t e2e -X end-of-line
    tmux -L "$sock" display -p -t e2e '#{copy_cursor_x}'
    tmux -L "$sock" send -t e2e -X cursor-down
    n=$((n+1))
  done
  tmux -L "$sock" send -t e2e -X cancel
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
tmux -L "$sock" send-keys -t e2e "clear; '$tavrin' --no-pager '$work/emoji.md'; echo EMOJI-DO''NE" Enter
wait_for EMOJI-DONE || fail "emoji table run did not finish"
[ "$(ends 7 | sort -u | wc -l)" -eq 1 ] || fail "rows with joined emoji end where the others do: $(ends 7 | tr '\n' ' ')"

# Rows enough for the whole table.
tmux -L "$sock" resize-window -t e2e -y 40
tmux -L "$sock" send-keys -t e2e "clear; '$tavrin' --no-pager '$work/wide.md'; echo WIDE-DO''NE" Enter
wait_for WIDE-DONE || fail "wide table run did not finish"
tmux -L "$sock" capture-pane -p -t e2e | grep -q '^  │ c16 *│ c16 *│$' || fail "a record per row, each cell beside its header"
last="$(ends 18 | sort -u)"
[ "$(echo "$last" | wc -l)" -eq 1 ] && [ "$last" -lt 50 ] || fail "the wide table fits the pane, boxed: $(ends 18 | tr '\n' ' ')"
tmux -L "$sock" resize-window -t e2e -y 12

# A LESS without R (here only X) would have less print the escape codes.
tmux -L "$sock" send-keys -t e2e "clear; LESS=X '$tavrin' '$work/colour.md'; echo COLOUR-DO''NE" Enter
wait_for 'bold 0' || fail "pager with LESS=X shows the first page"
pane="$(tmux -L "$sock" capture-pane -p -e -t e2e)"
echo "$pane" | grep -q 'ESC\[' && fail "pager with LESS=X shows raw escape codes"
printf '%s' "$pane" | grep -q "$(printf '\033')\[1m0" || fail "pager with LESS=X shows bold text"
tmux -L "$sock" send-keys -t e2e q
wait_for COLOUR-DONE || fail "pager with LESS=X quits and tavrin ends"
echo "ok: tmux end-to-end"

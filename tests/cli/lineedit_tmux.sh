#!/usr/bin/env bash
# Line editing in line mode on a real terminal: the interpreter runs with -d
# in a detached tmux session; keys are sent with send-keys and the screen is
# read with capture-pane.  Types a unit, recalls it with Up, edits it with
# Left and typed characters and runs it; finds a line with Ctrl-R; drops a
# half-typed line with Ctrl-C (INTERRUPT, a fresh prompt); answers a `read`
# at its "?" prompt; types a line longer than 200 characters; then checks
# after !quit that the history file holds the units and not the answer or
# the dropped line, and that a second session recalls them.  Without HOME
# no history file is written; a running loop is interrupted and Ctrl-D ends.
#
# Usage: lineedit_tmux.sh PATH-TO-TALVO.  Exits 77 (skipped) without tmux.
set -u
talvo=$(realpath "${1:?usage: lineedit_tmux.sh PATH-TO-TALVO}")
source "$(dirname "${BASH_SOURCE[0]}")/../lib/tmux.sh"
tmux_setup le
mkdir "$work/home"

# Starts a session of 100 x 30 running the interpreter with HOME set as
# given (or unset).  Each session has a name of its own, and the old one is
# closed only once the new one runs.
count=0
start() {
  local old=$session
  count=$((count + 1))
  start_pane "le$count" 100 30 "$1 \"\$talvo\" -d"
  [ -n "$old" ] && tm kill-session -t "$old"
  wait_match "^> *$" || fail "no prompt"
}

history="$work/home/.talvo_history"
start "env HOME=$work/home"
type_line 'x := [1, 2, 3];'
type_line '#x;'
wait_match "^3;$" || fail "the first units did not run"
# Up twice recalls the assignment; two steps left put the cursor before "]".
keys Up Up
wait_match "^>       x := \[1, 2, 3\];$" || fail "Up did not recall the unit"
keys Left Left
type_text ', 4'
wait_match "^>       x := \[1, 2, 3, 4\];$" || fail "the edit is not shown in place"
enter
type_line '#x;'
wait_match "^4;$" || fail "the edited unit did not run"
# Ctrl-R finds the last line holding "#", Return runs it.
keys C-r
type_text '#'
enter
twice() { [ "$(screen | grep -c '^4;$')" -eq 2 ]; }
wait_until twice || fail "Ctrl-R did not find and run #x;"
# A half-typed line dropped with Ctrl-C: the report, then a fresh prompt.
type_text 'y := 5'
# (The key must come after the text is read: the terminal drops what is
# still unread when it sees the interrupt key.)
wait_match "^>       y := 5$" || fail "the half-typed line is not shown"
keys C-c
wait_match "^>       y := 5INTERRUPT$" || fail "no INTERRUPT report over the echoed ^C"
wait_match "^> *$" || fail "no fresh prompt after the interrupt"
type_line 'y;'
wait_match "^OM;$" || fail "the dropped line was run"
# A continuation line, then a read answered at its own prompt.
type_line 'z :='
wait_match "^>> *$" || fail "no continuation prompt"
type_line '6;'
type_line 'read w;'
wait_match "^\? *$" || fail "no ? prompt for read"
type_line 'z + 1;'
type_line 'w;'
wait_match "^7;$" || fail "the read did not take its answer"
# A line of 230 characters reaches the reader whole.
long=$(printf 'a%.0s' $(seq 220))
type_line "#\"$long\";"
wait_match "^220;$" || fail "a long line was not read whole"
type_line '!quit'
wait_match "^status=0$" || fail "!quit did not end the session"

if [ -f "$history" ]; then
  perm=$(stat -c %a "$history")
  [ "$perm" = "600" ] || fail "the history file has mode $perm, expected 600"
  decoded=$(sed 's/\\040/ /g' "$history")
  for want in 'x := [1, 2, 3];' 'x := [1, 2, 3, 4];' '#x;' 'z :=' '6;' 'read w;' '!quit'; do
    grep -qxF -- "$want" <<<"$decoded" || fail "the history lacks: $want"
  done
  for unwanted in 'y := 5' 'z + 1;'; do
    grep -qxF -- "$unwanted" <<<"$decoded" && fail "the history holds: $unwanted"
  done
  ls "$work/home" | grep -q '\.talvo_history\.' && fail "a temporary history file was left behind"
else
  fail "no history file after !quit"
fi

# A second session recalls the first one's lines.
start "env HOME=$work/home"
keys Up
wait_match "^>       !quit$" || fail "the history was not read back"
keys C-u
type_line '!quit'
wait_match "^status=0$" || fail "the second session did not end"
[ "$(grep -c '^!quit$' "$history")" -eq 1 ] || fail "a repeated line was stored twice"

# Without HOME: editing works, no file is written anywhere.  A running
# computation is interrupted as without the editor; Ctrl-D at an empty
# prompt ends the input.
start "env -u HOME"
type_line 'print "go"; while true do x := 1; end;'
wait_match '^"go";$' || fail "the loop did not start"
keys C-c
wait_match "INTERRUPT$" || fail "a running loop was not interrupted"
type_line '1 + 1;'
wait_match "^2;$" || fail "line editing without HOME"
keys C-d
wait_match "^status=0$" || fail "Ctrl-D did not end the session"
[ -z "$(find "$work" -name '.talvo_history*' -newer "$history")" ] || fail "a history file was written without HOME"

finish "line editing"

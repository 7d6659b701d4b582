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
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }

sock="talvo-le-$$"
work=$(mktemp -d)
mkdir "$work/home"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $1"
  echo "--- screen ---"
  tm capture-pane -p -t "$session" 2>/dev/null
  echo "--------------"
  failures=$((failures + 1))
}
screen() { tm capture-pane -p -t "$session"; }  # trailing blanks are not kept
# Waits up to 10 s for a line of the screen to match an extended regex.
wait_for() {
  for _ in $(seq 100); do
    screen 2>/dev/null | grep -qE -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
# Types text literally; ';' goes separately (tmux takes it as a separator).
type_text() {
  local rest=$1 part
  while [ -n "$rest" ]; do
    part=${rest%%;*}
    [ -n "$part" ] && tm send-keys -t "$session" -l -- "$part"
    if [ "$part" = "$rest" ]; then
      rest=""
    else
      tm send-keys -t "$session" -H 3b
      rest=${rest#*;}
    fi
  done
}
enter() { tm send-keys -t "$session" Enter; }
# Starts a session of 100 x 30 running the interpreter with HOME set as
# given (or unset), which reports its exit status when it ends.
# One server for the whole test (a server that exits between sessions can
# refuse the next one): each session has a name of its own, and the old one
# is closed only once the new one runs.
session=""
count=0
start() {
  local old=$session
  count=$((count + 1))
  session="le$count"
  cat >"$work/run$count.sh" <<EOS
cd "$work"
$1 "$talvo" -d
echo "status=\$?"
sleep 60
EOS
  tm new-session -d -s "$session" -x 100 -y 30 "bash $work/run$count.sh"
  [ -n "$old" ] && tm kill-session -t "$old"
  wait_for "^> *$" || fail "no prompt"
}

history="$work/home/.talvo_history"
start "env HOME=$work/home"
type_text 'x := [1, 2, 3];'; enter
type_text '#x;'; enter
wait_for "^3;$" || fail "the first units did not run"
# Up twice recalls the assignment; two steps left put the cursor before "]".
tm send-keys -t "$session" Up Up
wait_for "^>       x := \[1, 2, 3\];$" || fail "Up did not recall the unit"
tm send-keys -t "$session" Left Left
type_text ', 4'
wait_for "^>       x := \[1, 2, 3, 4\];$" || fail "the edit is not shown in place"
enter
type_text '#x;'; enter
wait_for "^4;$" || fail "the edited unit did not run"
# Ctrl-R finds the last line holding "#", Return runs it.
tm send-keys -t "$session" C-r
type_text '#'
enter
twice() { [ "$(screen | grep -c '^4;$')" -eq 2 ]; }
for _ in $(seq 50); do twice && break; sleep 0.1; done
twice || fail "Ctrl-R did not find and run #x;"
# A half-typed line dropped with Ctrl-C: the report, then a fresh prompt.
type_text 'y := 5'
# (The key must come after the text is read: the terminal drops what is
# still unread when it sees the interrupt key.)
wait_for "^>       y := 5$" || fail "the half-typed line is not shown"
tm send-keys -t "$session" C-c
wait_for "^>       y := 5INTERRUPT$" || fail "no INTERRUPT report over the echoed ^C"
wait_for "^> *$" || fail "no fresh prompt after the interrupt"
type_text 'y;'; enter
wait_for "^OM;$" || fail "the dropped line was run"
# A continuation line, then a read answered at its own prompt.
type_text 'z :='; enter
wait_for "^>> *$" || fail "no continuation prompt"
type_text '6;'; enter
type_text 'read w;'; enter
wait_for "^\? *$" || fail "no ? prompt for read"
type_text 'z + 1;'; enter
type_text 'w;'; enter
wait_for "^7;$" || fail "the read did not take its answer"
# A line of 230 characters reaches the reader whole.
long=$(printf 'a%.0s' $(seq 220))
type_text "#\"$long\";"; enter
wait_for "^220;$" || fail "a long line was not read whole"
type_text '!quit'; enter
wait_for "^status=0$" || fail "!quit did not end the session"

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
tm send-keys -t "$session" Up
wait_for "^>       !quit$" || fail "the history was not read back"
tm send-keys -t "$session" C-u
type_text '!quit'; enter
wait_for "^status=0$" || fail "the second session did not end"
[ "$(grep -c '^!quit$' "$history")" -eq 1 ] || fail "a repeated line was stored twice"

# Without HOME: editing works, no file is written anywhere.  A running
# computation is interrupted as without the editor; Ctrl-D at an empty
# prompt ends the input.
start "env -u HOME"
type_text 'print "go"; while true do x := 1; end;'; enter
wait_for '^"go";$' || fail "the loop did not start"
tm send-keys -t "$session" C-c
wait_for "INTERRUPT$" || fail "a running loop was not interrupted"
type_text '1 + 1;'; enter
wait_for "^2;$" || fail "line editing without HOME"
tm send-keys -t "$session" C-d
wait_for "^status=0$" || fail "Ctrl-D did not end the session"
[ -z "$(find "$work" -name '.talvo_history*' -newer "$history")" ] || fail "a history file was written without HOME"

if [ "$failures" -eq 0 ]; then
  echo "line editing: passed"
  exit 0
fi
echo "line editing: $failures failed"
exit 1

#!/usr/bin/env bash
# End-to-end check of the screen editor on a real terminal: the interpreter
# runs in a detached tmux session of 80 x 25; keys are sent with send-keys
# and the screen is read with capture-pane.  Checks the title bar, a typed
# command sent with Return and its result landing in the buffer, the help
# box, the shell escape, the quit question of !quit, leaving with ESC Q Y
# (status 0, a clear screen, the terminal back in its normal modes), the
# buffer-save offer of a fatal report (status 1), and the plain line mode on
# a terminal smaller than 80 x 25.
#
# Usage: e2e_tmux.sh PATH-TO-TALVO.  Exits 77 (skipped) when tmux is missing.
set -u
talvo=$(realpath "${1:?usage: e2e_tmux.sh PATH-TO-TALVO}")
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }
probe=$(printf 'x := {1, 2, 3};\n#x;\n' | "$talvo" -d -s 2>/dev/null)
[ "$probe" = "3;" ] || { echo "FAIL: the interpreter does not evaluate in line mode"; exit 1; }

sock="talvo-e2e-$$"
work=$(mktemp -d)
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
  tm capture-pane -p -t e2e 2>/dev/null
  echo "--------------"
  failures=$((failures + 1))
}
screen() { tm capture-pane -p -t e2e; }
# Waits up to 5 s for a fixed text on the screen.
wait_for() {
  for _ in $(seq 50); do
    screen 2>/dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  return 1
}
# Types text literally; ';' goes separately (tmux takes it as a separator).
type_text() {
  local rest=$1 part
  while [ -n "$rest" ]; do
    part=${rest%%;*}
    [ -n "$part" ] && tm send-keys -t e2e -l -- "$part"
    if [ "$part" = "$rest" ]; then
      rest=""
    else
      tm send-keys -t e2e -H 3b
      rest=${rest#*;}
    fi
  done
}

# The pane runs the interpreter, then reports its status and the terminal's
# modes, and stays open so that they can be read.
script="$work/run.sh"
cat >"$script" <<EOF
cd "$work"
"$talvo"
echo "status=\$?"
stty -a > "$work/stty.txt"
echo done-e2e
sleep 120
EOF

tm new-session -d -s e2e -x 80 -y 25 "bash $script"
if ! wait_for "TALVO 2.0"; then
  fail "the editor did not start"
  exit 1
fi
title=$(screen | head -1)
case "$title" in
  *"─"*"  TALVO 2.0  "*"─"*) ;;
  *) fail "title bar is not a line with the title in it: $title" ;;
esac
wait_for "Enter !quit to exit." || fail "no banner"

type_text 'x := {1, 2, 3};'
tm send-keys -t e2e Enter
type_text '#x;'
tm send-keys -t e2e Enter
wait_for "3;" || fail "the result 3; did not land in the buffer"
screen | grep -qx '3;' || fail "3; is not on a line of its own"

tm send-keys -t e2e F1
wait_for "ESC            Get menu" || fail "F1 did not show the help box"
wait_for "^Z             Escape to DOS." || fail "help box incomplete"
tm send-keys -t e2e Space
for _ in $(seq 50); do
  screen | grep -qF "Get menu" || break
  sleep 0.1
done
screen | grep -qF "Get menu" && fail "help box did not close"

# ^Z: a shell on the bottom row of a clear screen, then the editor's screen
# back after "Press any key to continue." and a key.
tm send-keys -t e2e C-z
sleep 0.5
type_text 'echo shell-$((6*7))'
tm send-keys -t e2e Enter
wait_for "shell-42" || fail "^Z did not run a shell"
[ -z "$(screen | head -1)" ] || fail "the shell did not start at the bottom of a clear screen"
type_text 'exit'
tm send-keys -t e2e Enter
wait_for "Press any key to continue." || fail "no key prompt after the shell"
tm send-keys -t e2e Space
wait_for "TALVO 2.0" || fail "the editor screen did not come back after the shell"
screen | grep -qx '3;' || fail "the buffer is not shown again after the shell"

tm send-keys -t e2e Escape
wait_for "Select one" || fail "ESC did not open the menu"
sleep 0.2
tm send-keys -t e2e q
wait_for "Really exit?" || fail "Q did not ask to quit"
tm send-keys -t e2e n
for _ in $(seq 50); do
  screen | grep -qF "Really exit?" || break
  sleep 0.1
done
screen | grep -qF "Really exit?" && fail "N did not close the question"
screen | grep -qx '3;' || fail "the buffer changed after ESC Q N"

# The quit directive asks the same question; N goes on reading.
type_text '!quit'
tm send-keys -t e2e Enter
wait_for "Really exit?" || fail "!quit did not ask to quit"
tm send-keys -t e2e n
type_text '#x + 40;'
tm send-keys -t e2e Enter
wait_for "43;" || fail "the interpreter did not go on after !quit and N"

tm send-keys -t e2e Escape
wait_for "Select one" || fail "ESC did not open the menu again"
sleep 0.2
tm send-keys -t e2e q
wait_for "Really exit?" || fail "Q did not ask to quit"
tm send-keys -t e2e y
wait_for "done-e2e" || fail "ESC Q Y did not end the program"
screen | grep -qx "status=0" || fail "exit status was not 0"
screen | grep -qF "shell-42" && fail "the screen was not cleared on the way out"
grep -q ' icanon' "$work/stty.txt" || fail "terminal left without canonical input"
grep -q ' echo ' "$work/stty.txt" || fail "terminal left without echo"
grep -q ' ixon' "$work/stty.txt" || fail "terminal left without flow control"
grep -q 'susp = ^Z' "$work/stty.txt" || fail "terminal left without its suspend key"
tm kill-session -t e2e >/dev/null 2>&1

# A fatal report offers to save the buffer first, then ends with status 1.
echo '!include self.tv' >"$work/self.tv"
cat >"$script" <<EOF
cd "$work"
"$talvo"
echo "status=\$?"
sleep 120
EOF
tm new-session -d -s e2e -x 80 -y 25 "bash $script"
wait_for "TALVO 2.0" || fail "the editor did not start again"
type_text 'kept := 1;'
tm send-keys -t e2e Enter
type_text '!include self.tv'
tm send-keys -t e2e Enter
wait_for "Enter name of file." || fail "no buffer-save offer after a fatal report"
type_text 'saved.txt'
tm send-keys -t e2e Enter
wait_for "Buffer written" || fail "the buffer was not written"
tm send-keys -t e2e Space
wait_for "status=" || fail "the program did not end after the fatal report"
screen | grep -qx "status=1" || fail "exit status after a fatal report was not 1"
grep -qx '>       kept := 1;' "$work/saved.txt" || fail "the saved buffer lacks the typed line"
grep -qF 'Includes too deeply nested' "$work/saved.txt" || fail "the saved buffer lacks the report"
tm kill-session -t e2e >/dev/null 2>&1

# A terminal smaller than 80 x 25: a clear message, then plain line mode.
cat >"$script" <<EOF
cd "$work"
"$talvo" -s 2>&1
echo "status=\$?"
sleep 120
EOF
tm new-session -d -s e2e -x 70 -y 20 "bash $script"
wait_for "80 x 25" || fail "no message for a small terminal"
screen | tr -d '\n' | grep -qF "this one is 70 x 20" || fail "the message does not give the size"
type_text '#{5, 6};'
tm send-keys -t e2e Enter
wait_for "2;" || fail "line mode did not evaluate on a small terminal"
type_text '!quit'
tm send-keys -t e2e Enter
wait_for "status=0" || fail "!quit did not end line mode"

if [ "$failures" -eq 0 ]; then
  echo "editor end-to-end: passed"
  exit 0
fi
echo "editor end-to-end: $failures failed"
exit 1

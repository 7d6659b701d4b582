#!/usr/bin/env bash
# End-to-end check of the screen editor on a real terminal: the interpreter
# runs in a detached tmux session; keys are sent with send-keys, the window
# is resized with resize-window and the screen is read with capture-pane.
# Checks, starting at 80 x 24: the frame and the title bar over the whole
# width; ^C at the first prompt, then a command and its answer; the help box
# with its title; the shell escape; resizing to 80 x 25, 120 x 40, 80 x 24,
# 60 x 20 (the too-small notice) and back to 80 x 25, with the title, the
# buffer's last lines and the prompt after each step; junk written to the
# terminal repaired by ^L; ^C at a later prompt with half a line typed; a
# line of 100 typed characters kept whole in the saved buffer; a three-line
# function saved as a region and run by a fresh interpreter; the quit
# question of !quit, leaving with ESC Q Y (status 0, a clear screen, the
# terminal back in its normal modes).  Then the buffer-save offer of a fatal
# report (status 1), the editor started at 120 x 40, and the plain line mode
# on a terminal smaller than 80 x 24 with a notice that fits its width.
#
# Usage: e2e_tmux.sh PATH-TO-TALVO.  Exits 77 (skipped) when tmux is missing.
set -u
talvo=$(realpath "${1:?usage: e2e_tmux.sh PATH-TO-TALVO}")
source "$(dirname "${BASH_SOURCE[0]}")/../lib/tmux.sh"
probe=$(printf 'x := {1, 2, 3};\n#x;\n' | "$talvo" -d -s 2>/dev/null)
[ "$probe" = "3;" ] || { echo "FAIL: the interpreter does not evaluate in line mode"; exit 1; }
tmux_setup e2e

# The title bar of a screen COLS wide: box lines with the title centred.
title_bar() {
  local cols=$1 left=$((($1 - 15) / 2)) i bar=""
  for ((i = 0; i < left; i++)); do bar+="─"; done
  bar+="   TALVO 2.0   "
  for ((i = left + 15; i < cols; i++)); do bar+="─"; done
  printf '%s' "$bar"
}
# The pane is COLS x ROWS and shows the title bar over its whole width.
frame_is() {
  [ "$(tm display -p -t "$session" '#{window_width}x#{window_height}')" = "$1x$2" ] &&
    [ "$(screen | wc -l)" -eq "$2" ] && [ "$(row 1)" = "$(title_bar "$1")" ]
}
# The frame of COLS x ROWS, the last lines of the text ("59;", "60;"), the
# prompt with the cursor after it on the last text row, an empty message row.
text_screen_is() {
  frame_is "$1" "$2" && [ "$(row $(($2 - 3)))" = "59;" ] && [ "$(row $(($2 - 2)))" = "60;" ] &&
    [ "$(row $(($2 - 1)))" = ">" ] && [ -z "$(row "$2")" ] &&
    [ "$(tm display -p -t "$session" '#{cursor_x},#{cursor_y}')" = "8,$(($2 - 2))" ]
}
first_row_is() { [ "$(row 1)" = "$1" ]; }
# ESC opens the menu, and KEY takes its entry WHAT.
menu() {
  keys Escape
  wait_for "Select one" || fail "ESC did not open the menu for $2"
  sleep 0.2
  keys "$1"
}
# The editor asks for a file name after WHAT: answers NAME, waits for its
# report WRITTEN ("Buffer written", "Region written") and dismisses it.
save_to() {
  wait_for "Enter name of file." || fail "$3 did not ask for a file"
  type_line "$1"
  wait_for "$2" || fail "$2 did not show for $1"
  keys Space
}
# The editor asks to quit: N keeps it going, with the question gone.
refuse_quit() {
  wait_for "Really exit?" || fail "$1 did not ask to quit"
  keys n
  wait_gone "Really exit?" || fail "N did not close the question after $1"
}

start_pane e2e 80 24 '"$talvo"'
if ! wait_for "TALVO 2.0"; then
  fail "the editor did not start at 80 x 24"
  exit 1
fi
wait_for "Enter !quit to exit." || fail "no banner"
wait_until frame_is 80 24 || fail "the title bar does not span the 80 x 24 screen"

# ^C at the very first prompt: the report on a line of its own, a fresh
# prompt, and the next command runs.
keys C-c
wait_for "INTERRUPT" || fail "^C at the first prompt printed no report"
type_line '1;'
wait_until has_line '1;' || fail "the command after ^C at the first prompt gave no answer"
has_line 'INTERRUPT' || fail "the INTERRUPT report is not on a line of its own"
shows 'Syntax' && fail "the command after ^C was taken with the report"

type_line 'x := {1, 2, 3};'
type_line '#x;'
wait_for "3;" || fail "the result 3; did not land in the buffer"
has_line '3;' || fail "3; is not on a line of its own"

keys F1
wait_for "ESC            Get menu" || fail "F1 did not show the help box"
wait_for "^Z             Escape to DOS." || fail "help box incomplete"
row 1 | grep -qF " Type any key " || fail "the help box's title does not show"
keys Space
wait_gone "Get menu" || fail "help box did not close"

# ^Z: a shell on the bottom row of a clear screen, then the editor's screen
# back after "Press any key to continue." and a key.
keys C-z
sleep 0.5
type_line 'echo shell-$((6*7))'
wait_for "shell-42" || fail "^Z did not run a shell"
[ -z "$(screen | head -1)" ] || fail "the shell did not start at the bottom of a clear screen"
type_line 'exit'
wait_for "Press any key to continue." || fail "no key prompt after the shell"
keys Space
wait_for "TALVO 2.0" || fail "the editor screen did not come back after the shell"
has_line '3;' || fail "the buffer is not shown again after the shell"

# Resizing with text on the screen: the whole window is laid out again each
# time, with the last lines of the text and the prompt at the bottom.
type_line 'for i in [1..60] do print(i); end;'
wait_until text_screen_is 80 24 || fail "60 lines of output do not end at the bottom of 80 x 24"
for size in 80x25 120x40 80x24 60x20 80x25; do
  tm resize-window -t "$session" -x "${size%x*}" -y "${size#*x}"
  if [ "$size" = 60x20 ]; then
    wait_until first_row_is 'Window too small (60x20); the editor needs 80x24.' ||
      fail "no too-small notice at 60x20"
    [ -z "$(screen | tail -n +2 | tr -d ' \n')" ] || fail "more than the notice shows at 60x20"
  else
    wait_until text_screen_is "${size%x*}" "${size#*x}" || fail "the screen after resizing to $size"
  fi
done

# Junk written straight to the terminal is repaired by ^L.
printf '\033[2J\033[3;3HJUNK\033[20;1HMORE JUNK' >"$(tm display -p -t "$session" '#{pane_tty}')"
wait_for "MORE JUNK" || fail "the junk did not reach the terminal"
keys C-l
wait_until text_screen_is 80 25 || fail "^L did not restore the screen"
shows "JUNK" && fail "^L left junk on the screen"

# ^C at a later prompt with half a line typed: the line stays, the report
# follows on its own line, and the next command runs alone.
type_text '1 +'
keys C-c
wait_until has_line '>       1 +' || fail "the half-typed line did not stay"
type_line '7;'
wait_until has_line '7;' || fail "the command after ^C at a later prompt gave no answer"
[ "$(screen | grep -A1 -xF '>       1 +' | tail -n 1)" = "INTERRUPT" ] ||
  fail "no report on a line of its own after the half-typed line"

# A typed line of 100 characters is kept whole: its end shows on the
# screen, the interpreter reads all of it, and the saved buffer holds it.
digits=""
for ((i = 0; i < 92; i++)); do digits+=$((i % 10)); done
long="s := \"$digits\";"
[ "${#long}" -eq 100 ] || fail "the long line is not 100 characters"
type_text "$long"
wait_for "${digits: -60}\";" || fail "the end of the long line is not shown"
keys Enter
type_line '#s;'
wait_until has_line '92;' || fail "the interpreter did not get the whole long line"
menu b "save Buffer"
save_to long.txt "Buffer written" "save Buffer"
grep -qxF ">       $long" "$work/long.txt" || fail "the saved buffer lacks the 100-character line"

# A function of three lines, typed at the prompts, saved as a region and run
# by a fresh interpreter.
type_line 'inc := func(x);'
wait_for ">>" || fail "no continuation prompt"
type_line 'return x + 1;'
wait_until has_line '>>      return x + 1;' || fail "the second line was not taken"
type_line 'end;'
wait_until has_line '>>      end;' || fail "the third line was not taken"
type_line 'inc(1);'
wait_until has_line '2;' || fail "the function typed at the prompts did not run"
keys Up Up Up Up Up C-t Down Down
menu s "Save region"
save_to inc.tv "Region written" "Save region"
[ "$(wc -l <"$work/inc.tv")" -eq 3 ] || fail "the saved region is not three lines"
ran=$(cd "$work" && echo 'inc(41);' | "$talvo" -s inc.tv 2>&1)
[ "$ran" = "42;" ] || fail "the saved function did not run in a fresh interpreter: $ran"
keys Down Down Down Down Down End C-t  # back to the prompt, tagged

menu q "Quit"
refuse_quit "ESC Q"
has_line '2;' || fail "the buffer changed after ESC Q N"

# The quit directive asks the same question; N goes on reading.
type_line '!quit'
refuse_quit "!quit"
type_line '#x + 40;'
wait_for "43;" || fail "the interpreter did not go on after !quit and N"

menu q "Quit"
wait_for "Really exit?" || fail "Q did not ask to quit"
keys y
wait_for "done-e2e" || fail "ESC Q Y did not end the program"
has_line "status=0" || fail "exit status was not 0"
shows "shell-42" && fail "the screen was not cleared on the way out"
grep -q ' icanon' "$work/e2e.stty" || fail "terminal left without canonical input"
grep -q ' echo ' "$work/e2e.stty" || fail "terminal left without echo"
grep -q ' ixon' "$work/e2e.stty" || fail "terminal left without flow control"
grep -q 'susp = ^Z' "$work/e2e.stty" || fail "terminal left without its suspend key"
tm kill-session -t "$session" >/dev/null 2>&1

# A fatal report offers to save the buffer first, then ends with status 1.
echo '!include self.tv' >"$work/self.tv"
start_pane e2e 80 25 '"$talvo"'
wait_for "TALVO 2.0" || fail "the editor did not start again"
type_line 'kept := 1;'
type_line '!include self.tv'
save_to saved.txt "Buffer written" "the fatal report"
wait_for "status=" || fail "the program did not end after the fatal report"
has_line "status=1" || fail "exit status after a fatal report was not 1"
grep -qx '>       kept := 1;' "$work/saved.txt" || fail "the saved buffer lacks the typed line"
grep -qF 'Includes too deeply nested' "$work/saved.txt" || fail "the saved buffer lacks the report"
tm kill-session -t "$session" >/dev/null 2>&1

# Started at 120 x 40: the whole screen, a command and its answer, and the
# help box centred with its title.
start_pane e2e 120 40 '"$talvo"'
wait_for "TALVO 2.0" || fail "the editor did not start at 120 x 40"
wait_until frame_is 120 40 || fail "the title bar does not span the 120 x 40 screen"
type_line '6 * 7;'
wait_until has_line '42;' || fail "no answer at 120 x 40"
keys F1
wait_for "ESC            Get menu" || fail "F1 did not show the help box at 120 x 40"
shows "┌──────────────────────── Type any key ─────────────────────────┐" ||
  fail "the help box's top is not shown at 120 x 40"
keys Space
tm kill-session -t "$session" >/dev/null 2>&1

# A terminal smaller than 80 x 24: a notice that fits its width, then plain
# line mode.
start_pane e2e 70 20 '"$talvo" -s'
wait_for "80x24" || fail "no message for a small terminal"
screen | tr '\n' ' ' | grep -qF "(this one is 70x20); running without it." ||
  fail "the message does not give the size"
screen | awk 'length($0) > 70 { bad = 1 } END { exit bad }' || fail "the notice does not fit 70 columns"
type_line '#{5, 6};'
wait_for "2;" || fail "line mode did not evaluate on a small terminal"
type_line '!quit'
wait_for "status=0" || fail "!quit did not end line mode"

finish "editor end-to-end"

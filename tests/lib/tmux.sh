# Helpers of the terminal tests that drive the interpreter in tmux (sourced
# by cli/lineedit_tmux.sh and editor/e2e_tmux.sh).  The test sets `talvo` to
# the interpreter's path and `session` to the session its keys and reads go
# to; tmux_setup gives it a private server and a scratch directory `work`,
# both removed when the test exits.  Keys are sent with send-keys and the
# screen is read with capture-pane (trailing blanks are not kept).
#
# A test that sources this file without tmux installed is skipped (exit 77).
command -v tmux >/dev/null 2>&1 || { echo "tmux not installed: skipped"; exit 77; }

session=""
failures=0

tm() { tmux -L "$sock" -f /dev/null "$@"; }

# A server of its own named after NAME, and the scratch directory.  A
# session that lives through the whole test keeps the server up between the
# sessions that are killed and started (a server with no session left
# exits, and a session started while it does so is lost).
tmux_setup() {
  sock="talvo-$1-$$"
  work=$(mktemp -d)
  trap 'tm kill-server >/dev/null 2>&1; rm -rf "$work"' EXIT
  tm new-session -d -s keep "sleep 600"
}

screen() { tm capture-pane -p -t "$session"; }
row() { screen | sed -n "${1}p"; }

fail() {
  echo "FAIL: $1"
  echo "--- screen ---"
  screen 2>/dev/null
  echo "--------------"
  failures=$((failures + 1))
}

# Waits up to 10 s for a command to succeed.
wait_until() {
  for _ in $(seq 100); do
    "$@" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# The screen shows a fixed text / a line matching an extended regex / a line
# that is exactly the text.
shows() { screen | grep -qF -- "$1"; }
shows_match() { screen | grep -qE -- "$1"; }
has_line() { screen | grep -qxF -- "$1"; }
not_shown() { ! shows "$1"; }
wait_for() { wait_until shows "$1"; }
wait_match() { wait_until shows_match "$1"; }
wait_gone() { wait_until not_shown "$1"; }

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
keys() { tm send-keys -t "$session" "$@"; }
enter() { keys Enter; }
type_line() {
  type_text "$1"
  enter
}

# Starts session NAME of COLS x ROWS (and makes it the current one); its
# pane runs COMMAND (shell text, where "$talvo" names the interpreter) in
# the scratch directory, then shows
# "status=N" with the command's exit status, saves the terminal's modes in
# $work/NAME.stty, shows "done-NAME" and stays open so that all of it can
# be read.
start_pane() {
  local name=$1 cols=$2 rows=$3 command=$4
  cat >"$work/$name.sh" <<EOF
talvo=$(printf %q "$talvo")
cd "$work"
$command
echo "status=\$?"
stty -a > "$work/$name.stty"
echo "done-$name"
sleep 120
EOF
  tm new-session -d -s "$name" -x "$cols" -y "$rows" "bash $work/$name.sh"
  session=$name
}

# The test's last line: its verdict and exit status.
finish() {
  if [ "$failures" -eq 0 ]; then
    echo "$1: passed"
    exit 0
  fi
  echo "$1: $failures failed"
  exit 1
}

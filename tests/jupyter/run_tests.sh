#!/usr/bin/env bash
# The notebook kernel: `make install-kernel` into a fresh Jupyter data
# directory (JUPYTER_DATA_DIR) must give a kernel spec that Jupyter lists and
# that runs this build's interpreter; then the kernel's tests through
# jupyter_client (test_kernel.py) and the example notebook.  Every Jupyter
# and IPython directory is a temporary one, so nothing is left in HOME.
#
# Usage: run_tests.sh [--update] (from anywhere; uses the repository's build/).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
py=$("$root/tools/kernel-python.sh") || exit 1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export JUPYTER_DATA_DIR="$tmp/data" JUPYTER_RUNTIME_DIR="$tmp/runtime"
export JUPYTER_CONFIG_DIR="$tmp/config" IPYTHONDIR="$tmp/ipython"
failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

if ! make -C "$root" --no-print-directory install-kernel >"$tmp/install.log" 2>&1; then
  tail -20 "$tmp/install.log"
  fail "make install-kernel failed"
  exit 1
fi
spec="$JUPYTER_DATA_DIR/kernels/talvo/kernel.json"
[ -f "$spec" ] || fail "no kernel spec in JUPYTER_DATA_DIR"
"$py" - "$spec" "$root/build/talvo" <<'PY' || fail "the kernel spec is not the one expected"
import json, sys
spec = json.load(open(sys.argv[1]))
assert spec["display_name"] == "TALVO" and spec["language"] == "talvo", spec
assert spec["env"]["TALVO_INTERPRETER"] == sys.argv[2], spec["env"]
PY
if command -v jupyter >/dev/null 2>&1; then
  jupyter kernelspec list 2>/dev/null | grep -qE "^ +talvo +$JUPYTER_DATA_DIR/kernels/talvo$" ||
    fail "jupyter kernelspec list does not show talvo"
fi

if [ "${1:-}" = "--update" ]; then
  "$py" "$root/tests/jupyter/test_kernel.py" --update "$root/examples/discrete.ipynb"
  exit $?
fi
"$py" "$root/tests/jupyter/test_kernel.py" "$root/examples/discrete.ipynb" || fail "kernel tests"
if [ "$failures" -eq 0 ]; then
  echo "notebook kernel: passed"
  exit 0
fi
echo "notebook kernel: $failures failed"
exit 1

#!/usr/bin/env bash
# Prints the Python 3 that can run the notebook kernel (one that imports
# ipykernel and jupyter_client): python3 on the PATH, else the system's.
for py in python3 /usr/bin/python3; do
  if command -v "$py" >/dev/null 2>&1 &&
    "$py" -c 'import ipykernel, jupyter_client' >/dev/null 2>&1; then
    command -v "$py"
    exit 0
  fi
done
echo "No Python 3 with ipykernel and jupyter_client; install python3-ipykernel and" >&2
echo "python3-jupyter-client (make test-deps does)." >&2
exit 1

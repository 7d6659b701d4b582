#!/usr/bin/env bash
# Makes sure the tools the build and the tests need are present.  Missing
# Debian packages are installed with apt-get when running as root; otherwise
# the exact command to run is printed and the script fails.
set -u
need=()
have_header() { echo "#include <$1>" | ${CXX:-g++} -E -x c++ - >/dev/null 2>&1; }
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v bison >/dev/null 2>&1 || need+=(bison)
have_header ncurses.h || need+=(libncurses-dev)
have_header gtest/gtest.h || need+=(libgtest-dev)
have_header histedit.h || need+=(libedit-dev)
command -v python3 >/dev/null 2>&1 || need+=(python3)
if [ "${1:-}" = "--test" ]; then
  command -v tmux >/dev/null 2>&1 || need+=(tmux)
  command -v groff >/dev/null 2>&1 || need+=(groff-base)
  # The notebook kernel's tests: ipykernel and jupyter_client for a Python 3,
  # and the jupyter command.
  tools/kernel-python.sh >/dev/null 2>&1 || need+=(python3-ipykernel python3-jupyter-client)
  command -v jupyter-kernelspec >/dev/null 2>&1 || need+=(jupyter-client)
fi
# The libFuzzer harness of `make fuzz`: clang and its fuzzing runtime.
if [ "${1:-}" = "--fuzz" ]; then
  if ! command -v clang++ >/dev/null 2>&1; then
    need+=(clang libclang-rt-dev)
  elif ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
      clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
    need+=(libclang-rt-dev)
  fi
  command -v gdb >/dev/null 2>&1 || need+=(gdb)
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" = "0" ] && command -v apt-get >/dev/null 2>&1; then
  echo "Installing missing packages: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null 2>&1 || true
  if apt-get install -y -qq "${need[@]}" >/dev/null; then exit 0; fi
fi
echo "Missing build tools. Install them with:" >&2
echo "  sudo apt-get install ${need[*]}" >&2
exit 1

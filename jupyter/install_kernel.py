"""Installs the TALVO notebook kernel for the current user.

The kernel spec (kernel.json beside this file, with the Python that runs this
script, the kernel's own folder and the interpreter filled in), the kernel
(talvo_kernel.py) and the name table of the interpreter's keywords and
predefined functions go into the user's Jupyter data directory, under
kernels/talvo; JUPYTER_DATA_DIR, when set, names that directory.

Usage: install_kernel.py --talvo PATH-TO-TALVO --names PATH-TO-talvo-names.json
"""
import argparse
import json
import os
import shutil
import sys
import tempfile

from jupyter_client.kernelspec import KernelSpecManager

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--talvo", required=True, help="the interpreter the kernel runs")
    ap.add_argument("--names", required=True, help="talvo-names.json from the build")
    args = ap.parse_args()
    talvo = os.path.abspath(args.talvo)
    if not os.access(talvo, os.X_OK):
        sys.exit("install_kernel: %s is not an executable interpreter" % talvo)
    manager = KernelSpecManager()
    destination = os.path.join(manager.user_kernel_dir, "talvo")
    with open(os.path.join(HERE, "kernel.json")) as f:
        text = f.read()
    for key, value in (("@PYTHON@", sys.executable), ("@KERNEL_DIR@", destination),
                       ("@TALVO@", talvo)):
        text = text.replace(key, json.dumps(value)[1:-1])
    with tempfile.TemporaryDirectory() as staging:
        with open(os.path.join(staging, "kernel.json"), "w") as f:
            f.write(text)
        shutil.copy(os.path.join(HERE, "talvo_kernel.py"), staging)
        shutil.copy(args.names, os.path.join(staging, "talvo-names.json"))
        installed = manager.install_kernel_spec(staging, "talvo", user=True)
    print("Installed the TALVO kernel in %s (interpreter %s)" % (installed, talvo))


if __name__ == "__main__":
    main()

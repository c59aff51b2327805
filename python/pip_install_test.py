"""`pip install .` from the source tree, as a user does it: into a fresh venv
made with --system-site-packages (for Debian's NumPy), with Debian's build
tools and no index, so nothing is fetched. The installed module must come from
the venv and run the demo to the same machine state as the build's module.

    pip_install_test.py SOURCE WORK BUILT_MODULE_DIR DEMO

Exits 77 (skipped) with the reason when a Debian build tool is missing."""
import hashlib
import os
import shutil
import subprocess
import sys
from pathlib import Path

SKIPPED = 77
PROBE = """
import hashlib, sys, lumacart
print(lumacart.__file__)
import os
folder = os.path.dirname(lumacart.__file__)
assert os.path.exists(os.path.join(folder, "py.typed")), "no py.typed"
assert os.path.exists(os.path.join(folder, "_lumacart.pyi")), "no stubs"
with lumacart.Machine(sys.argv[1]) as m:
    m.run(120)
    m.press("right")
    m.run(30)
    print(hashlib.sha256(m.save_state()).hexdigest())
"""


def main():
    source, work, built, demo = (Path(a) for a in sys.argv[1:5])
    for module, package in (("setuptools", "python3-setuptools"), ("wheel", "python3-wheel"),
                            ("ensurepip", "python3-venv"), ("pip", "python3-pip")):
        if subprocess.run([sys.executable, "-c", f"import {module}"],
                          capture_output=True).returncode != 0:
            print(f"skipped: {module} is missing for {sys.executable} (Debian package {package})")
            return SKIPPED
    env_dir = work / "env"
    shutil.rmtree(env_dir, ignore_errors=True)
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(env_dir)],
                   check=True)
    python = env_dir / "bin" / "python"
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment["LUMACART_PIP_BUILD_DIR"] = str(work / "build")
    environment["PIP_NO_INDEX"] = "1"
    subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-cache-dir",
                    "--no-deps", str(source)], check=True, env=environment, cwd=work)

    installed = subprocess.run([str(python), "-c", PROBE, str(demo)], check=True, cwd="/",
                               capture_output=True, text=True, env=environment).stdout.split()
    environment["PYTHONPATH"] = str(built)
    reference = subprocess.run([sys.executable, "-c", PROBE, str(demo)], check=True, cwd="/",
                               capture_output=True, text=True, env=environment).stdout.split()
    failures = []
    if not Path(installed[0]).resolve().is_relative_to(env_dir.resolve()):
        failures.append(f"the venv imported {installed[0]}, not its own module")
    if not Path(reference[0]).resolve().is_relative_to(built.resolve()):
        failures.append(f"the reference run imported {reference[0]}, not the build's module")
    if installed[1] != reference[1]:
        failures.append(f"the installed module's state {installed[1]} is not the build's {reference[1]}")
    for failure in failures:
        print(failure)
    if not failures:
        print(f"installed {installed[0]}: the same state as the build's module")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

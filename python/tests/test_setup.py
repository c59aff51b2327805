"""setup.py names what to install when its Python lacks the wheel package,
rather than letting pip fail with "invalid command 'bdist_wheel'"."""

import subprocess
import sys
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]


def test_a_python_without_wheel_is_told_what_to_install(tmp_path):
    probe = ("import runpy, sys\n"
             "sys.modules['wheel'] = None  # import wheel fails, as where it is not installed\n"
             "sys.argv = ['setup.py', '--version']\n"
             f"runpy.run_path({str(SOURCE / 'setup.py')!r}, run_name='__main__')\n")
    run = subprocess.run([sys.executable, "-c", probe], capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode != 0
    assert "'wheel' is missing" in run.stderr and "python3-wheel" in run.stderr

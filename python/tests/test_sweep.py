"""lumacart.sweep on a local Dask cluster of 2 worker processes, against the
headless runner; a failing run reports its reason and the others go on."""

import importlib
import os
import subprocess
import sys

import numpy as np
import png
import pytest

import lumacart

pytest.importorskip("distributed", reason="Dask's distributed (Debian: python3-distributed) is not installed")


def test_a_sweep_gives_the_headless_runners_results(testroms, demo, headless, tmp_path):
    folder = os.path.join(testroms, "cpu_instrs", "individual")
    names = ["01-special.gb", "04-op_r_imm.gb", "06-ld_r_r.gb"]
    cartridges = [os.path.join(folder, n) for n in names]
    empty = tmp_path / "empty.gb"
    empty.write_bytes(b"")
    runs = cartridges + [str(tmp_path / "missing.gb"), b"", empty]
    from distributed import Client, LocalCluster

    with LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        results = lumacart.sweep(runs, 300, keep=("serial", "screen", 0xFF44), client=client)
        seeded = lumacart.sweep([demo], 200, keep=("state",), client=client, seeds=[1, 2, 1])
    assert [r["cartridge"] for r in results] == [os.fsdecode(c) if not isinstance(c, bytes) else
                                                  "cartridge 4" for c in runs]
    for cartridge, result in zip(cartridges, results):
        shot = tmp_path / "shot.png"
        # The runner's frames are 69905 cycles, 319 ends past 300 LCD frames: the cartridges
        # have long finished and stand still by then.
        run = headless("--hardware", "full", "--serial", "--frames", 302, "--screenshot", shot,
                       cartridge)
        assert result["error"] is None
        assert result["serial"].decode("latin-1") == run.stdout and b"Passed" in result["serial"]
        width, height, rows, info = png.Reader(filename=str(shot)).asDirect()
        assert np.array_equal(result["screen"], np.array([list(r) for r in rows], np.uint8))
        assert isinstance(result[0xFF44], int)
    assert "FileNotFoundError" in results[3]["error"] and "serial" not in results[3]
    assert "ValueError" in results[4]["error"]
    assert "ValueError" in results[5]["error"] and "empty.gb" in results[5]["error"]
    # Seeds of one cartridge: each its own buttons, the same seed the same run as here.
    assert [r["seed"] for r in seeded] == [1, 2, 1] and all(r["error"] is None for r in seeded)
    assert seeded[0]["state"] == seeded[2]["state"] != seeded[1]["state"]
    with lumacart.Machine(demo, sound=False) as m:
        importlib.import_module("lumacart.sweep").random_buttons(m, 2, 200)
        assert m.save_state() == seeded[1]["state"]
    with pytest.raises(ValueError, match="keep takes"):
        lumacart.sweep(cartridges, 10, keep=("sound",), client=object())


def test_the_command_line_form(testroms, tmp_path):
    cartridge = os.path.join(testroms, "cpu_instrs", "individual", "06-ld_r_r.gb")
    out = subprocess.run([sys.executable, "-m", "lumacart.sweep", "--frames", "60", "--workers", "1",
                          cartridge, str(tmp_path / "missing.gb")],
                         capture_output=True, text=True, timeout=120)
    assert out.returncode == 1, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].startswith(cartridge) and "Passed" in lines[0]
    assert lines[1].startswith(str(tmp_path / "missing.gb")) and "error" in lines[1]
    assert callable(lumacart.sweep)  # the function, though its module is imported by name

"""The hardware setting, battery saves (save_ram, cartridge_ram) and the full
hardware against lumacart-headless, on the mapper check cartridges: each sends
PASS or FAIL and then " BOOT " with a letter counting its starts in
battery-backed RAM."""

import gc
import os
import warnings

import numpy as np
import pytest

import lumacart

BUDGET_FRAME = 69906


@pytest.fixture
def mappers():
    folder = os.environ.get("LUMACART_MAPPERS")
    if not folder or not os.path.exists(os.path.join(folder, "mbc5.gb")):
        pytest.skip(f"the mapper check cartridges not found (LUMACART_MAPPERS={folder!r})")
    return lambda name: os.path.join(folder, name + ".gb")


def run_check(cartridge, frames=400, **options):
    with lumacart.Machine(cartridge, **options) as m:
        m.run(frames)
        return m.serial_output()


def test_full_is_the_default_and_basic_is_offered(mappers):
    assert run_check(mappers("mbc5")) == "PASS BOOT B\n"
    assert run_check(mappers("mbc5"), hardware="full") == "PASS BOOT B\n"
    assert "FAIL" in run_check(mappers("mbc5"), hardware="basic")
    for bad in ("", "Full", "fast"):
        with pytest.raises(ValueError, match='hardware is "basic" or "full"'):
            lumacart.Machine(mappers("mbc5"), hardware=bad)
    with pytest.raises(TypeError):
        lumacart.Machine(mappers("mbc5"), save_ram=5)


@pytest.mark.parametrize("name,size", [("mbc1", 32768), ("mbc2", 512), ("mbc3", 32768 + 48), ("mbc5", 131072)])
def test_save_ram_keeps_the_boot_count(mappers, tmp_path, name, size):
    save = tmp_path / (name + ".sav")
    for boot in "BCD":
        assert run_check(mappers(name), save_ram=save) == f"PASS BOOT {boot}\n"
    assert save.stat().st_size == size
    assert sorted(p.name for p in tmp_path.iterdir()) == [save.name]


def test_a_refused_save_warns_starts_fresh_and_is_kept(mappers, tmp_path):
    for what, make in [
        ("bytes", lambda p: p.write_bytes(b"\x07" * 1000)),
        ("a folder", lambda p: p.mkdir()),
    ]:
        save = tmp_path / "refused.sav"
        make(save)
        with pytest.warns(RuntimeWarning, match="fresh RAM"):
            assert run_check(mappers("mbc5"), save_ram=save) == "PASS BOOT B\n"
        if save.is_file():
            assert save.read_bytes() == b"\x07" * 1000
            save.unlink()
        else:
            save.rmdir()
    with pytest.warns(RuntimeWarning, match="no battery under the basic hardware"):
        run_check(mappers("mbc5"), hardware="basic", save_ram=tmp_path / "basic.sav")
    assert not (tmp_path / "basic.sav").exists()


def test_cartridge_ram_reads_and_writes(mappers):
    with lumacart.Machine(mappers("mbc5")) as m:
        m.run(30)
        ram = m.cartridge_ram
        assert len(ram) == 131072 and ram[3 * 8192 + 0x100] == 1  # the boot count, bank 3
        m.cartridge_ram = bytes(131072)
        assert m.cartridge_ram == bytes(131072)
        with pytest.raises(ValueError, match="cartridge RAM of 5 bytes"):
            m.cartridge_ram = b"12345"
    with lumacart.Machine(mappers("mbc5"), hardware="basic") as m:
        assert m.cartridge_ram == b""


def test_full_hardware_matches_the_runner_with_its_save(mappers, headless, tmp_path):
    """The cross-host identity under the full hardware: an MBC5 cartridge's
    screen, address space and battery save, and the save read back in."""
    for name in ("mbc5", "mbc3"):
        runner_save, module_save = tmp_path / f"{name}-runner.sav", tmp_path / f"{name}-module.sav"
        for boot in "BC":
            shot, dump = tmp_path / "shot.png", tmp_path / "ram.bin"
            out = headless("--hardware", "full", "--frames", 400, "--serial", "--save-ram", runner_save,
                           "--dump-ram", dump, mappers(name)).stdout
            assert out == f"PASS BOOT {boot}\n"
            with lumacart.Machine(mappers(name), save_ram=module_save) as m:
                for _ in range(400):
                    m.run_cycles(BUDGET_FRAME)
                assert m.serial_output() == out
                assert m.raw_memory.tobytes() == dump.read_bytes()
            # The clock's footer ends with the wall-clock time of the write.
            assert runner_save.read_bytes()[:-8] == module_save.read_bytes()[:-8]


def test_restart_is_a_power_cycle_that_keeps_the_battery(mappers):
    with lumacart.Machine(mappers("mbc5")) as m:
        m.run(400)
        m.restart()
        m.run(400)
        assert m.serial_output() == "PASS BOOT B\nPASS BOOT C\n"
    with lumacart.Machine(mappers("mbc5"), hardware="basic") as m:
        m.run(400)
        m.restart()
        m.run(400)
        assert m.serial_output().count("FAIL") == 2


def test_a_machine_dropped_with_an_unwritable_save_warns_with_the_reason(mappers, tmp_path):
    folder = tmp_path / "saves"
    folder.mkdir()
    m = lumacart.Machine(mappers("mbc5"), save_ram=folder / "game.sav")
    m.run(400)
    folder.rmdir()
    assert not folder.exists()  # the save can't be written there any more
    with pytest.warns(RuntimeWarning, match="dropped without close.*game.sav"):
        del m
        gc.collect()

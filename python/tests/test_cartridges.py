"""The standard CPU test cartridges report "Passed" through the serial port."""

import os

import pytest

import lumacart

GROUPS = ["01-special", "02-interrupts", "03-op_sp_hl", "04-op_r_imm", "05-op_rp", "06-ld_r_r",
          "07-jr_jp_call_ret_rst", "08-misc_instrs", "09-op_r_r", "10-bit_ops", "11-op_a_hl"]


def verdict(path, frames=10000):
    """The serial output up to the cartridge's verdict (or the frame budget)."""
    text = ""
    with lumacart.Machine(path) as m:
        while m.frame_count < frames and "Passed" not in text and "Failed" not in text:
            m.run(30)
            text += m.serial_output()
        m.run(5)  # the rest of the verdict's line
        return text + m.serial_output()


@pytest.mark.parametrize("group", GROUPS)
def test_each_group_passes(testroms, group):
    text = verdict(os.path.join(testroms, "cpu_instrs", "individual", group + ".gb"))
    assert "Passed" in text, text


def test_the_combined_cartridge_passes_all(testroms):
    text = verdict(os.path.join(testroms, "cpu_instrs", "cpu_instrs.gb"))
    assert "Passed all tests" in text, text

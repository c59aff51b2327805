"""Save states: a round trip replays the same frames; bad states change nothing."""

import numpy as np
import pytest

import lumacart
from conftest import make_image


def frames_and_memory(machine, frames):
    screens = []
    for _ in range(frames):
        machine.run(1)
        screens.append(machine.screen.copy())
    return screens, machine.raw_memory.copy(), repr(machine.registers)


def test_a_state_gives_the_same_frames_and_memory_again(machine):
    machine.run(40)
    machine.press("right")
    machine.run(5)
    state = machine.save_state()
    assert isinstance(state, bytes) and len(state) == lumacart.STATE_SIZE
    first = frames_and_memory(machine, 30)
    assert not np.array_equal(first[0][0], first[0][-1])  # the player and the scene move

    machine.release("right")
    machine.run(7)
    machine.load_state(bytearray(state))
    assert machine.buttons == {"right"} and machine.save_state() == state
    second = frames_and_memory(machine, 30)
    assert all(np.array_equal(a, b) for a, b in zip(first[0], second[0]))
    assert np.array_equal(first[1], second[1]) and first[2] == second[2]


def corrupt(state, offset, value):
    return state[:offset] + value + state[offset + len(value):]


def test_bad_states_raise_and_leave_the_machine_as_it_was(demo):
    with lumacart.Machine(make_image()) as other:
        other.run(3)
        elsewhere = other.save_state()
    with lumacart.Machine(demo) as machine:
        machine.run(30)
        state = machine.save_state()
        bad = [
            (b"", "state of 0 bytes; a state is %d bytes" % len(state)),
            (state[:-1], "state of %d bytes" % (len(state) - 1)),
            (state + b"\0", "state of %d bytes" % (len(state) + 1)),
            (corrupt(state, 0, b"X"), "wrong magic"),
            (corrupt(state, 8, b"\x63\0\0\0"), "format version 99"),
            (elsewhere, "another cartridge"),
        ]
        for bytes_, reason in bad:
            with pytest.raises(ValueError, match=reason):
                machine.load_state(bytes_)
            assert machine.save_state() == state
        with pytest.raises(TypeError):
            machine.load_state(12345)
        with pytest.raises(TypeError):
            machine.save_state(12345)


def test_a_state_goes_through_a_path_and_a_file_object(demo, tmp_path):
    with lumacart.Machine(demo) as machine:
        machine.run(30)
        state = machine.save_state()
        assert machine.save_state(tmp_path / "a.state") is None
        with open(tmp_path / "b.state", "wb") as file:
            machine.save_state(file)
        assert (tmp_path / "a.state").read_bytes() == (tmp_path / "b.state").read_bytes() == state
        machine.run(30)
        machine.load_state(str(tmp_path / "a.state"))
        assert machine.save_state() == state
        machine.run(30)
        with open(tmp_path / "b.state", "rb") as file:
            machine.load_state(file)
        assert machine.save_state() == state
        (tmp_path / "long.state").write_bytes(state + b"\0")
        with pytest.raises(ValueError, match=str(lumacart.STATE_SIZE + 1)):
            machine.load_state(tmp_path / "long.state")
        with pytest.raises(FileNotFoundError):
            machine.load_state(tmp_path / "missing.state")
        assert machine.save_state() == state

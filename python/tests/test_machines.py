"""lumacart.Machines against single Machines, its errors and its clean-up;
Env and VectorEnv's contract."""

import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import lumacart


def segment_left(name):
    """Whether the shared memory segment of that name is still there (other
    tests running beside this one make and remove segments of their own)."""
    return os.path.exists(f"/dev/shm/{name}")


@pytest.fixture
def special(testroms):
    return os.path.join(testroms, "cpu_instrs", "individual", "01-special.gb")


# Each machine gets its own buttons; machine 1 is driven through hold, a state
# load and a restart as well.
def drive(step, machine_index, m):
    buttons = [(), ("right",), ("down", "a")][machine_index % 3] if step % 7 < 4 else ()
    return buttons


def test_each_machine_equals_a_single_machine(demo, special):
    for cartridge in (demo, special):
        watch = [0xC000, 0xC100, 0xFF44]
        with lumacart.Machines(cartridge, 3, watch=watch) as ms:
            ms.run(20)
            state = ms.save_state(1)
            for step in range(12):
                ms.run(3, [drive(step, i, None) for i in range(3)])
            ms.hold(1, "start", 4)
            ms.run(6)
            ms.load_state(1, state)
            ms.run(5)
            ms.restart(2)
            ms.run(9)
            screens, watched = ms.screens.copy(), ms.watched.copy()
            states = [ms.save_state(i) for i in range(3)]
        for i in range(3):
            with lumacart.Machine(cartridge, sound=False) as m:
                m.run(20)
                saved = m.save_state()
                for step in range(12):
                    m.buttons = drive(step, i, None)
                    m.run(3)
                if i == 1:
                    m.hold("start", 4)
                m.run(6)
                if i == 1:
                    m.load_state(saved)
                m.run(5)
                if i == 2:
                    m.restart()
                m.run(9)
                assert np.array_equal(screens[i], m.screen), (cartridge, i)
                assert list(watched[i]) == [m.memory[a] for a in watch]
                assert states[i] == m.save_state(), (cartridge, i)


def test_a_machine_open_here_is_neither_in_the_way_nor_touched(demo):
    with lumacart.Machine(demo, sound=False) as mine:
        mine.run(7)
        state = mine.save_state()
        with lumacart.Machines(demo, 2) as ms:
            ms.run(7)
            assert ms.save_state(1) == state
        assert mine.save_state() == state and not mine.closed


def test_bad_arguments_are_refused_in_the_parent_as_machine_refuses_them(tmp_path):
    short = tmp_path / "short.gb"
    short.write_bytes(b"")
    with pytest.raises(ValueError) as single:
        lumacart.Machine(short)
    with pytest.raises(ValueError) as vector:
        lumacart.Machines(short, 2)
    assert str(vector.value) == str(single.value)
    with pytest.raises(FileNotFoundError):
        lumacart.Machines(tmp_path / "missing.gb", 2)
    with pytest.raises(ValueError, match='hardware is "basic" or "full"'):
        lumacart.Machines(short, 2, hardware="fast")
    with pytest.raises(ValueError, match="count"):
        lumacart.Machines(short, 0)


def test_a_killed_worker_raises_naming_it_and_nothing_is_left(demo):
    ms = lumacart.Machines(demo, 3)
    ms.run(2)
    pids = [p.pid for p in ms._processes]
    segment = ms._shm.name
    os.kill(pids[1], signal.SIGKILL)
    with pytest.raises(lumacart.WorkerError, match="machine 1.*SIGKILL"):
        for _ in range(100):
            ms.run(1)
    assert ms.closed
    for pid in pids:
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)
    assert not segment_left(segment)
    with pytest.raises(RuntimeError, match="closed"):
        ms.run(1)
    with pytest.raises(RuntimeError, match="closed"):
        ms.save_state(0)


def test_close_an_exception_and_an_interrupt_leave_no_process_nor_segment(demo):
    with pytest.raises(ZeroDivisionError):
        with lumacart.Machines(demo, 2) as ms:
            pids = [p.pid for p in ms._processes]
            segment = ms._shm.name
            1 / 0
    for pid in pids:
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)
    assert not segment_left(segment)
    # Ctrl-C in the middle of a long run, then the parent's own death.
    script = (f"import lumacart, os, sys\n"
              f"ms = lumacart.Machines({demo!r}, 2)\n"
              f"print(ms._shm.name, ' '.join(str(p.pid) for p in ms._processes), flush=True)\n"
              f"if sys.argv[1] == 'interrupt':\n"
              f"    ms.run(10**7)\n"
              f"else:\n"
              f"    os.kill(os.getpid(), 9)\n")
    for how, sig in (("interrupt", signal.SIGINT), ("die", None)):
        child = subprocess.Popen([sys.executable, "-c", script, how], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
        segment, *pids = child.stdout.readline().split()
        pids = [int(p) for p in pids]
        assert len(pids) == 2
        if sig:
            time.sleep(0.3)
            child.send_signal(sig)
        child.wait(timeout=20)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            alive = [p for p in pids if os.path.exists(f"/proc/{p}") and
                     not open(f"/proc/{p}/stat").read().split()[2] == "Z"]
            if not alive and not segment_left(segment):
                break
            time.sleep(0.05)
        assert not alive, (how, child.stderr.read())
        assert not segment_left(segment), how
        if sig:
            assert "KeyboardInterrupt" in child.stderr.read()


def test_env_follows_its_contract(demo):
    def reward(memory):
        return memory[0xC000] / 255

    with lumacart.Env(demo, reward, lambda memory: memory[0xFF44] > 200, frames_per_step=2,
                      max_steps=3, noop_max=30, sound=False) as env:
        first, info = env.reset(seed=5)
        assert first.shape == (144, 160) and first.dtype == np.uint8
        assert env.observation_space.contains(first)
        again, info_again = env.reset(seed=5)
        assert info == info_again and np.array_equal(first, again)
        results = [env.step(env.action_space.sample()) for _ in range(3)]
        for observation, r, terminated, truncated, _ in results:
            assert observation.shape == (144, 160) and isinstance(r, float)
            assert terminated is False
        assert [t for *_, t, _ in results] == [False, False, True]
        with pytest.raises(ValueError):
            env.step(len(env.actions))
    with lumacart.Env(demo, reward, lambda memory: True, observation="watched",
                      watch=[0xC000, 0xFF40]) as env:
        observation, _ = env.reset()
        assert observation.shape == (2,) and observation.dtype == np.uint8
        assert env.step(0)[2] is True


def test_vector_env_steps_every_machine_and_restarts_those_that_ended(demo):
    with lumacart.Machines(demo, 2, watch=[0xFF44]) as ms:
        env = ms.env(lambda cells: cells[0xFF44], lambda cells: False, frames_per_step=2,
                     max_steps=2)
        observations, _ = env.reset(seed=1)
        assert observations.shape == (2, 144, 160)
        _, rewards, terminated, truncated, info = env.step(np.array([0, 1]))
        assert rewards.shape == (2,) and not truncated.any() and not terminated.any()
        _, _, _, truncated, info = env.step([0, 1])
        assert truncated.all() and info["final_observation"].shape == (2, 144, 160)
        with pytest.raises(KeyError, match="not watched"):
            ms.env(lambda cells: cells[0xC000], lambda cells: False).step([0, 0])

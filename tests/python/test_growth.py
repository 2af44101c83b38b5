"""latticedla.grow and latticedla.run against the programs' own files."""

import os
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import latticedla

BIN = os.environ["DLA_BIN_DIR"]
PROGRAMS_TXT = os.path.join(os.path.dirname(__file__), "..", "..", "programs.txt")
# Seeded by the operating system: not reproducible, checked for shape and validity only.
OS_SEEDED = {"lattice-model-03", "lattice-model-07", "lattice-model-08", "lattice-model-09",
             "lattice-model-10", "lattice-model-11"}


def listed_programs():
    with open(PROGRAMS_TXT) as listing:
        rows = [line.split() for line in listing if line.strip() and not line.startswith("#")]
    return [(name, stick == "yes") for name, _family, stick, _main in rows]


def execute(program, *args):
    # lattice-hybrid-1 traces every step on standard output.
    return subprocess.run([os.path.join(BIN, program), *map(str, args)], check=True,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def assert_valid_cluster(xy, count):
    """Distinct sites, the seed at the origin, every later particle beside an earlier one."""
    assert xy.dtype == np.int32 and xy.shape == (count, 2) and xy.flags.c_contiguous
    assert xy[0].tolist() == [0, 0]
    seen = set()
    for i, (x, y) in enumerate(xy.tolist()):
        assert (x, y) not in seen
        assert i == 0 or {(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)} & seen
        seen.add((x, y))


@pytest.mark.parametrize("model, stick, seed", [("free", 1.0, 1), ("reference", 0.3, 7)])
def test_grow_gives_lattice_grows_particles(tmp_path, model, stick, seed):
    xy = latticedla.grow(3000, stick=stick, seed=seed, model=model)
    assert_valid_cluster(xy, 3000)
    np.testing.assert_array_equal(latticedla.grow(3000, stick, seed, model, threads=0), xy)
    assert not np.array_equal(latticedla.grow(3000, stick, seed + 1, model), xy)
    for name in ("cluster.csv", "cluster.npy"):
        execute("lattice-grow", "--particles", 3000, "--stick", stick, "--seed", seed,
                "--model", model, "--out", tmp_path / name)
    np.testing.assert_array_equal(latticedla.load(tmp_path / "cluster.csv"), xy)
    from_npy = np.load(tmp_path / "cluster.npy")
    assert from_npy.dtype == np.dtype("<i4")
    np.testing.assert_array_equal(from_npy, xy)


def test_grow_reports_progress_and_stops_on_its_exception():
    calls = []
    latticedla.grow(2000, progress=lambda done, total: calls.append((done, total)))
    assert calls and calls[-1] == (2000, 2000)
    assert all(total == 2000 and 0 < done <= 2000 for done, total in calls)

    class Enough(Exception):
        pass

    def stop(done, total):
        raise Enough(done)

    started = time.monotonic()
    with pytest.raises(Enough):
        latticedla.grow(10**8, progress=stop)
    assert time.monotonic() - started < 10


@pytest.mark.parametrize("start", [lambda: latticedla.grow(10**8),
                                   lambda: latticedla.run("lattice-model-06", 1, 10**9, 1.0)],
                         ids=["grow", "run"])
def test_ctrl_c_stops_a_run_with_keyboard_interrupt(start):
    timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
    started = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            start()
    finally:
        timer.cancel()
    assert time.monotonic() - started < 10
    # The interpreter and the module go on as before.
    assert latticedla.grow(50).shape == (50, 2)
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


@pytest.mark.parametrize("seed", [1, 42])
def test_run_gives_every_programs_csv_file(tmp_path, seed):
    listed = listed_programs()
    assert latticedla.programs() == [name for name, _ in listed]
    for program, takes_stick in listed:
        stick = [0.5] if takes_stick else []
        xy = latticedla.run(program, seed, 1000, *stick)
        if program in OS_SEEDED:
            assert_valid_cluster(xy, 1000)
            continue
        csv = tmp_path / f"{program}.csv"
        execute(program, seed, 1000, *stick, csv)
        np.testing.assert_array_equal(xy, latticedla.load(csv), err_msg=program)
    # Without a stick probability, the programs that take one run at 1.
    execute("lattice-model-12", seed, 500, 1, tmp_path / "one.csv")
    np.testing.assert_array_equal(latticedla.run("lattice-model-12", seed, 500),
                                  latticedla.load(tmp_path / "one.csv"))


@pytest.mark.parametrize("call, error, name", [
    (lambda: latticedla.grow(0), ValueError, "particles"),
    (lambda: latticedla.grow(1.5), TypeError, "particles"),
    (lambda: latticedla.grow(True), TypeError, "particles"),
    (lambda: latticedla.grow(10, stick=0), ValueError, "stick"),
    (lambda: latticedla.grow(10, stick=1.5), ValueError, "stick"),
    (lambda: latticedla.grow(10, stick=float("nan")), ValueError, "stick"),
    (lambda: latticedla.grow(10, stick="1"), TypeError, "stick"),
    (lambda: latticedla.grow(10, seed=-1), ValueError, "seed"),
    (lambda: latticedla.grow(10, seed=2**64), ValueError, "seed"),
    (lambda: latticedla.grow(10, model="kill"), ValueError, "model"),
    (lambda: latticedla.grow(10, model=None), TypeError, "model"),
    (lambda: latticedla.grow(10, threads=-1), ValueError, "threads"),
    (lambda: latticedla.grow(10, threads=2.0), TypeError, "threads"),
    (lambda: latticedla.grow(10, progress=3), TypeError, "progress"),
    (lambda: latticedla.run("lattice-nothing", 1, 10), ValueError, "program"),
    (lambda: latticedla.run(b"lattice-ref", 1, 10), TypeError, "program"),
    (lambda: latticedla.run("lattice-ref", 1.0, 10), TypeError, "seed"),
    (lambda: latticedla.run("lattice-ref", 2**31, 10), ValueError, "seed"),
    (lambda: latticedla.run("lattice-model-04", -1, 10, 1.0), ValueError, "seed"),
    (lambda: latticedla.run("lattice-hybrid-2", 1, 2**40, 1.0), ValueError, "max_particles"),
    (lambda: latticedla.run("lattice-model-04", 1, "10"), TypeError, "max_particles"),
    (lambda: latticedla.run("lattice-ref-stick", 1, 10, 0), ValueError, "stick"),
    (lambda: latticedla.run("lattice-model-04", 1, 10, -0.5), ValueError, "stick"),
    (lambda: latticedla.run("lattice-model-04", 1, 10, "1"), TypeError, "stick"),
    (lambda: latticedla.run("lattice-ref", 1, 10, 0.5), ValueError, "stick"),
])
def test_bad_arguments_name_the_argument(call, error, name):
    with pytest.raises(error, match=f"^{name}\\b"):
        call()

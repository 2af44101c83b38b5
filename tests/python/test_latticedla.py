"""latticedla against NumPy itself and against the programs it binds."""

import json
import os
import subprocess

import numpy as np
import pytest

import latticedla

BIN = os.environ["DLA_BIN_DIR"]
FIXTURE = os.path.join(os.environ["DLA_TESTDATA_DIR"], "clusters", "ref_seed1_edge.csv")


@pytest.fixture(scope="module")
def cluster():
    return latticedla.load(FIXTURE)


def run(program, *args):
    return subprocess.run([os.path.join(BIN, program), *map(str, args)],
                          capture_output=True, text=True, check=False)


def test_load_reads_both_csv_forms_as_int32(tmp_path, cluster):
    assert cluster.dtype == np.int32 and cluster.shape == (29076, 2)
    assert cluster[0].tolist() == [0, 0] and cluster[-1].tolist() == [0, -392]
    spaced = tmp_path / "spaced.csv"
    spaced.write_text("x, y\n" + "".join(f"{x}, {y}\n" for x, y in cluster[:50]))
    np.testing.assert_array_equal(latticedla.load(spaced), cluster[:50])


def test_npy_files_pass_between_numpy_and_the_tools(tmp_path, cluster):
    ours = tmp_path / "ours.npy"
    latticedla.save(ours, cluster)
    loaded = np.load(ours)
    assert loaded.dtype == np.dtype("<i4") and loaded.flags.c_contiguous
    np.testing.assert_array_equal(loaded, cluster)
    # What NumPy writes, from a wider dtype and a non-contiguous view, the tools read.
    theirs = tmp_path / "theirs.npy"
    np.save(theirs, np.ascontiguousarray(cluster[::-1][::-1].astype("<i4")))
    np.testing.assert_array_equal(latticedla.load(theirs), cluster)
    extremes = np.array([[-2**31, 2**31 - 1], [0, -1]], dtype="<i4")
    np.save(theirs, extremes)
    np.testing.assert_array_equal(latticedla.load(theirs), extremes)
    # The programs read it and measure the same cluster as from its CSV file.
    assert run("lattice-analyze", ours, "--json").stdout == run(
        "lattice-analyze", FIXTURE, "--json").stdout


@pytest.mark.parametrize("array, message", [
    (np.zeros((3, 2), dtype="<f8"), "dtype '<f8'"),
    (np.zeros((3, 2), dtype=">i4"), "dtype '>i4'"),
    (np.zeros((3, 2), dtype="<i8"), "dtype '<i8'"),
    (np.asfortranarray(np.zeros((3, 2), dtype="<i4")), "Fortran order"),
    (np.zeros((6,), dtype="<i4"), "shape (6,)"),
    (np.zeros((3, 3), dtype="<i4"), "shape (3, 3)"),
    (np.zeros((0, 2), dtype="<i4"), "no particles"),
])
def test_numpy_files_that_are_no_cluster_are_refused(tmp_path, array, message):
    path = tmp_path / "bad.npy"
    np.save(path, array)
    with pytest.raises(ValueError) as error:
        latticedla.load(path)
    assert str(path) in str(error.value) and message in str(error.value)
    result = run("lattice-analyze", path)
    assert result.returncode == 1 and message in result.stderr


def test_save_csv_is_the_form_of_the_reference_programs(tmp_path):
    path = tmp_path / "c.csv"
    latticedla.save(path, [[0, 0], [-3, 12]])
    assert path.read_text() == "x,y\n0,0\n-3,12\n"


def test_analyze_gives_the_numbers_of_the_program(cluster):
    ranges = {"n_min": 2000, "r_max": 80.5}
    measured = latticedla.analyze(cluster, **ranges)
    printed = run("lattice-analyze", FIXTURE, "--json", "--n-min", 2000, "--r-max", 80.5)
    assert measured == json.loads(printed.stdout)
    assert latticedla.analyze(cluster) == json.loads(run("lattice-analyze", FIXTURE, "--json").stdout)


def test_render_draws_the_picture_of_the_program(tmp_path, cluster):
    ours, theirs = tmp_path / "ours.svg", tmp_path / "theirs.svg"
    latticedla.render(cluster[:3000], ours, size=200, colormap="magma", margin=0.1, colorbar=True)
    part = tmp_path / "part.csv"
    latticedla.save(part, cluster[:3000])
    assert run("lattice-render", part, theirs, "--size", 200, "--colormap", "magma",
               "--margin", 0.1, "--colorbar").returncode == 0
    assert ours.read_bytes() == theirs.read_bytes()


@pytest.mark.parametrize("call, error, name", [
    (lambda: latticedla.load(7), TypeError, "path"),
    (lambda: latticedla.load("/nonexistent/c.csv"), ValueError, "/nonexistent/c.csv"),
    (lambda: latticedla.save("c.npy", np.zeros((2, 2))), TypeError, "xy"),
    (lambda: latticedla.save("c.npy", np.zeros((2, 3), dtype=np.int32)), ValueError, "xy"),
    (lambda: latticedla.save("c.npy", [[2**31, 0]]), ValueError, "xy"),
    (lambda: latticedla.analyze([[0, 0], [1, 0]], n_min=1.5), TypeError, "n_min"),
    (lambda: latticedla.analyze([[0, 0], [1, 0]], r_min=-1), ValueError, "r_min"),
    (lambda: latticedla.analyze([[0, 0], [1, 0]], r_min=9, r_max=3), ValueError, "r_min"),
    (lambda: latticedla.render([[0, 0]], "c.gif"), ValueError, "^path: "),
    (lambda: latticedla.render([[0, 0]], "c.png", size=0), ValueError, "size"),
    (lambda: latticedla.render([[0, 0]], "c.png", colormap="jet"), ValueError, "colormap"),
    (lambda: latticedla.render([[0, 0]], "c.png", margin="wide"), TypeError, "margin"),
])
def test_bad_arguments_name_the_argument(tmp_path, monkeypatch, call, error, name):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(error, match=name):
        call()
    assert list(tmp_path.iterdir()) == []

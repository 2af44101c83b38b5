"""Clusters of diffusion-limited aggregation on the square lattice, as NumPy arrays."""

import os
from typing import Any, Callable, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, "os.PathLike[str]"]

def grow(
    particles: int,
    stick: float = 1.0,
    seed: int = 1,
    model: Literal["free", "reference"] = "free",
    threads: int = 1,
    progress: Optional[Callable[[int, int], object]] = None,
) -> npt.NDArray[np.int32]:
    """Grows one cluster with lattice-grow's engine: an (N, 2) int32 array in arrival order.

    model "free" is killing-free growth (walkers from far away, never discarded), "reference"
    the rules of lattice-ref-stick without its lattice edge. stick is the probability per occupied
    neighbour in (0, 1]; seed 0 ... 2**64 - 1; threads >= 0 (0: all cores) does not change the
    result; progress(particles_done, particles) is called now and then and at the end. The GIL is
    released meanwhile; Ctrl-C raises KeyboardInterrupt.
    """

def run(
    program: str, seed: int, max_particles: int, stick: Optional[float] = None
) -> npt.NDArray[np.int32]:
    """Runs a program of programs.txt in process: the particles its CSV file would hold.

    The arguments are read as the program reads them; stick None is 1 (lattice-ref takes none).
    """

def programs() -> list[str]:
    """The names run() takes, in the order of programs.txt."""

def load(path: _Path) -> npt.NDArray[np.int32]:
    """Reads a cluster file (CSV, or .npy by extension) as an (N, 2) int32 array."""

def save(path: _Path, xy: npt.ArrayLike) -> None:
    """Writes the cluster xy as .npy by extension, otherwise as CSV with the header 'x,y'."""

def analyze(
    xy: npt.ArrayLike,
    *,
    n_min: Optional[int] = None,
    n_max: Optional[int] = None,
    r_min: Optional[float] = None,
    r_max: Optional[float] = None,
) -> dict[str, Any]:
    """Measures the cluster xy; the object lattice-analyze --json prints."""

def render(
    xy: npt.ArrayLike,
    path: _Path,
    *,
    size: Optional[int] = None,
    colormap: Optional[str] = None,
    color: Optional[str] = None,
    background: Optional[str] = None,
    margin: Optional[float] = None,
    colorbar: bool = False,
) -> None:
    """Draws the cluster xy to path (.png, .svg or .pdf) as lattice-render does."""

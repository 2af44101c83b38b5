"""Clusters of diffusion-limited aggregation on the square lattice, as NumPy arrays."""

import os
from typing import Any, Optional, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, "os.PathLike[str]"]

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

# The types of the tessarwick._core extension (python/module.cpp), for
# editors and type checkers: every call with its signature and the docstring
# the extension itself carries (a test holds the two together).
"""Two-state cellular automata (Life and its relatives) on bounded boards: boards read from pattern files, stepped, drawn, and counted, with numpy arrays for their cells.

A board is indexed [x, y] (column, then row); its arrays are [y, x] (rows by y), as numpy's images are: board[x, y] == numpy.asarray(board)[y, x]."""

import os
from typing import Any, ClassVar, Dict, Optional, SupportsIndex, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
_Places = Union[npt.ArrayLike, Tuple[npt.ArrayLike, npt.ArrayLike]]
_Region = Union[Tuple[slice, slice], Tuple[slice, SupportsIndex], Tuple[SupportsIndex, slice]]

__version__: str

class Board:
    """A bounded board of cells, each live or dead, with its rule and generation. Indexed [x, y]; its arrays are [y, x]."""

    __hash__: ClassVar[None]  # type: ignore[assignment]
    def __init__(self, width: SupportsIndex, height: SupportsIndex, rule: str = "B3/S23") -> None:
        """An empty board of width x height cells under `rule` (a rulestring or a rule's name)."""
    @staticmethod
    def from_rle(text: str, rule: Optional[str] = None) -> Board:
        """A board from a pattern's text (RLE, or any format `run` reads), on the board `run` would lay it on, with the file's rule, generation and comments; `rule` replaces the file's rule."""
    @staticmethod
    def from_cells(text: str, rule: Optional[str] = None) -> Board:
        """A board from plaintext (.cells) text, as from_rle; the board, generation and rule that Board.write gives a .cells file come back with it."""
    @staticmethod
    def read(path: _Path, rule: Optional[str] = None) -> Board:
        """A board from a pattern file (a str, bytes or os.PathLike path), its format told from its content, gzip too; read as it is parsed, never whole. `rule` replaces the file's rule."""
    @staticmethod
    def from_numpy(array: npt.ArrayLike, rule: Optional[str] = None) -> Board:
        """A board from a 2-D array [y, x] (or anything numpy.asarray takes) of numbers or bools, any dtype and any strides: non-zero cells are live; NaN is refused."""
    @staticmethod
    def soup(
        width: SupportsIndex,
        height: SupportsIndex,
        density: float,
        seed: Optional[SupportsIndex] = None,
        rule: Optional[str] = None,
    ) -> Board:
        """A random board, as `run --soup density --seed seed` makes it: each cell live with probability `density`; the same cells for the same seed on every machine. Without a seed, a fresh one each time."""
    def to_numpy(self) -> npt.NDArray[np.uint8]:
        """The cells as a 2-D uint8 array [y, x], 1 live."""
    def __array__(self, dtype: npt.DTypeLike = None, copy: Optional[bool] = None) -> npt.NDArray[Any]:
        """numpy.asarray(board): the cells as a 2-D array [y, x], uint8 unless `dtype` is given, 1 live."""
    def cells(self) -> npt.NDArray[np.int64]:
        """The live cells as an (n, 2) int64 array of (x, y), row after row."""
    def to_rle(self) -> str:
        """The board as RLE, as `run --out` writes it."""
    def rle(self) -> str:
        """The board as RLE, as `run --out` writes it (as to_rle)."""
    def write(self, path: _Path) -> None:
        """Writes the board: plaintext for a .cells name (with comments that keep its board, generation and rule), else RLE; .gz compressed. Written whole or not at all."""
    def png(self, path: _Path, scale: Optional[SupportsIndex] = None, grid: bool = False) -> None:
        """Writes the board as a PNG picture, `scale` pixels a cell (by default the largest that keeps it within about 800 pixels); a board of more than 4096 cells a side is drawn a pixel (times `scale`) for each square of cells, lit where any is live."""
    def _repr_png_(self) -> bytes:
        """The board as a PNG picture: how Jupyter shows it."""
    @overload
    def __getitem__(self, key: Tuple[SupportsIndex, SupportsIndex]) -> bool:  # type: ignore[misc]
        """board[x, y]: whether the cell is live (negative places count from the end); board[x0:x1, y0:y1]: the region as a new Board; board[places] with an (n, 2) array of (x, y), or board[xs, ys]: a bool array."""
    @overload
    def __getitem__(self, key: _Region) -> Board: ...
    @overload
    def __getitem__(self, key: _Places) -> npt.NDArray[np.bool_]: ...
    def __setitem__(self, key: Union[Tuple[SupportsIndex, SupportsIndex], _Region, _Places], value: Union[bool, int, float, npt.ArrayLike, Board]) -> None:
        """board[x, y] = live; board[x0:x1, y0:y1] = an array [y, x], a Board of the region's size, or one value; board[places] = a value or an array of one a place."""
    @property
    def topology(self) -> str:
        """"torus" for a file's torus :Tw,h (its edges wrap), else "bounded"."""
    @property
    def width(self) -> int:
        """Cells across."""
    @property
    def height(self) -> int:
        """Cells down."""
    @property
    def population(self) -> int:
        """Live cells."""
    @property
    def box(self) -> Optional[Tuple[int, int, int, int]]:
        """(x0, y0, x1, y1) of the live cells, None when there are none."""
    @property
    def rule(self) -> str:
        """The board's rule in B/S form: the file's, else B3/S23; set it with any rulestring or rule's name."""
    @rule.setter
    def rule(self, value: str) -> None: ...
    @property
    def generation(self) -> int:
        """The file's generation plus the generations stepped."""
    def copy(self) -> Board:
        """An independent copy."""
    def __copy__(self) -> Board:
        """An independent copy."""
    def __deepcopy__(self, memo: Any) -> Board:
        """An independent copy."""
    def __eq__(self, other: object) -> bool:
        """The same size and the same cells."""
    def __bool__(self) -> bool:
        """Whether any cell is live."""
    def __repr__(self) -> str:
        """The board's size, rule, generation and population."""
    def __getstate__(self) -> Dict[str, Any]:
        """The board as a dict, with its format's number."""
    def __setstate__(self, state: Dict[str, Any]) -> None:
        """Takes the board a dict of __getstate__ holds; ValueError for a format this version does not read."""
    def __reduce__(self) -> Tuple[Any, ...]: ...
    def log(self) -> None:
        """Draws the board into the engine's log (see set_log)."""
    def step(
        self,
        generations: SupportsIndex = 1,
        rule: Optional[str] = None,
        threads: Optional[SupportsIndex] = None,
    ) -> Board:
        """Steps the board in place under `rule` or its own, as `run` steps (on up to `threads` threads, as many as the work pays for), and returns it."""
    def run_until_settled(
        self,
        rule: Optional[str] = None,
        max_gens: SupportsIndex = 100000,
        max_period: SupportsIndex = 1000,
        threads: Optional[SupportsIndex] = None,
    ) -> Optional[Tuple[int, int]]:
        """Steps until the board repeats one of the last max_period boards: (generation, period) of the cycle, or None; the board is left at the last generation stepped, as `run --until-settled --out` writes it."""
    def period(self, limit: SupportsIndex = 1000, rule: Optional[str] = None) -> Optional[Tuple[int, int, int]]:
        """The period of an oscillator or spaceship and its move over one period, (period, dx, dy), or None when its live cells do not come back within `limit` generations (on this board, its edges included); the board is not changed."""
    def apgcode(self, max_period: SupportsIndex = 1000) -> str:
        """The canonical code (apgcode) of the one object the board's live cells make on the open plane under its rule: a still life, an oscillator or a spaceship. ValueError when the board is empty, holds several objects, or does not come back to its shape within `max_period` generations."""

class Plane:
    """The plane without edges: cells at 64-bit places (x, y), y downwards, stepped as `run` steps a pattern file without a bounded plane."""

    def __init__(self, rule: str = "B3/S23") -> None:
        """An empty plane under `rule` (a rulestring or a name; not birth on 0)."""
    @staticmethod
    def from_rle(text: str) -> Plane:
        """A plane from a pattern's text (RLE, or any format `run` reads), at the place `run` puts it: its #CXRLE Pos, else centred on 0,0 by its header."""
    @staticmethod
    def read(path: _Path) -> Plane:
        """A plane from a pattern file (str, bytes or os.PathLike), as from_rle."""
    def __getitem__(self, xy: Tuple[SupportsIndex, SupportsIndex]) -> bool:
        """plane[x, y]: whether the place is live."""
    def __setitem__(self, xy: Tuple[SupportsIndex, SupportsIndex], live: bool) -> None:
        """plane[x, y] = live: sets the place."""
    @property
    def population(self) -> int:
        """Live cells."""
    @property
    def generation(self) -> int:
        """The file's generation plus the generations stepped."""
    @property
    def box(self) -> Optional[Tuple[int, int, int, int]]:
        """(x0, y0, x1, y1) of the live cells, None when there are none."""
    @property
    def rule(self) -> str:
        """The plane's rule, in B/S form."""
    def copy(self) -> Plane:
        """An independent copy."""
    def step(self, generations: SupportsIndex = 1, threads: Optional[SupportsIndex] = None) -> Plane:
        """Steps the plane in place (on up to `threads` threads, as many as the work pays for) and returns it. Ctrl-C stops a long step and leaves the plane as it was."""
    def period(self, limit: SupportsIndex = 1000, threads: Optional[SupportsIndex] = None) -> Optional[Tuple[int, int, int]]:
        """(period, dx, dy): the first generation within `limit` whose cells are the plane's now moved by (dx, dy); None when there is none. The plane is left as it is."""
    def run_until_settled(
        self,
        max_gens: SupportsIndex = 100000,
        max_period: SupportsIndex = 1000,
        drop_ships: bool = False,
        threads: Optional[SupportsIndex] = None,
    ) -> Dict[str, Any]:
        """Steps as `run --until-settled` does, spaceships that fly off taken off and counted: a dict of the generations stepped, settled_at and period (None when not settled), dx and dy of the cycle, the ships (kind, taken_at, period, dx, dy, cells), flew_off in words, and emits_every: the period of a body that repeats giving off spaceships (a gun, which grows and has not settled), else None. The ships are put back where they have flown unless drop_ships."""
    def rle(self) -> str:
        """The cells as RLE at their place (#CXRLE Pos=x,y), as `run --out` writes the plane."""
    def to_rle(self) -> str:
        """The same as rle()."""
    def to_numpy(self) -> Tuple[npt.NDArray[np.uint8], Optional[Tuple[int, int]]]:
        """(cells, (x0, y0)): the live box as a uint8 array [y, x], 1 live, and its top-left place; an empty array and None for an empty plane."""
    def png(
        self,
        path: _Path,
        scale: Optional[SupportsIndex] = None,
        grid: bool = False,
        view: Optional[Tuple[int, int, int, int]] = None,
    ) -> None:
        """Writes a PNG of the live box, or of view=(x0, y0, x1, y1), as `run --png` draws the plane."""
    def __repr__(self) -> str:
        """The plane's rule, generation, population and live box."""

def gif(
    board: Board,
    path: _Path,
    generations: SupportsIndex,
    every: SupportsIndex = 1,
    scale: Optional[SupportsIndex] = None,
    rule: Optional[str] = None,
) -> None:
    """Steps the board `generations` times, writing every `every`-th board as a frame of an animated GIF (the first and the last always; a board of more than 4096 cells a side drawn as Board.png draws it); the board ends stepped."""

def census(
    width: SupportsIndex,
    height: SupportsIndex,
    rule: str = "B3/S23",
    fates: bool = False,
    max_gens: SupportsIndex = 10000,
    threads: Optional[SupportsIndex] = None,
) -> Dict[str, Any]:
    """The census of a width x height board as a dict, with the keys and values of `tessarwick census --json` (the periods of the fates keyed by int)."""

def soup_search(
    count: SupportsIndex,
    size: Tuple[SupportsIndex, SupportsIndex] = (16, 16),
    seed: Optional[str] = None,
    threads: Optional[SupportsIndex] = None,
    rule: str = "B3/S23",
    density: float = 0.5,
    max_gens: SupportsIndex = 20000,
) -> Dict[str, Any]:
    """Runs soups 0 .. count - 1 of `seed` (a fresh one when None), each a random board of `size` (width, height) at `density`, on the open plane until they settle, and counts the objects of their ash: the dict of `tessarwick soup --json` (soups, rule, size, density, seed, objects by code most common first, unsettled soups by name and class)."""

def set_log(path: Optional[_Path]) -> None:
    """Writes the engine's log (Board.log) to `path`, or to nowhere with None; OSError when the file cannot be written."""

"""Boards and numpy arrays: cells packed from every dtype and layout, arrays
of boards, regions, places and live cells, each against numpy's own reading
of the same cells; indexing [x, y] against arrays [y, x]."""

import numpy as np
import pytest

import tessarwick

RNG = np.random.default_rng(12)
# Shapes whose rows end inside a word, on one, and past two.
SHAPES = [(1, 1), (7, 13), (64, 64), (33, 130)]


def live(array):
    """The plain model: numpy's own non-zero, as uint8."""
    return (np.asarray(array) != 0).astype(np.uint8)


def soup(shape, dtype=np.uint8):
    return (RNG.random(shape) < 0.5).astype(dtype)


DTYPES = [bool, np.uint8, np.int8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
          np.uint64, np.float16, np.float32, np.float64, np.longdouble, np.complex64,
          np.complex128]


@pytest.mark.parametrize("dtype", DTYPES, ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("shape", SHAPES, ids=str)
def test_from_numpy_reads_every_dtype_and_layout(dtype, shape):
    values = soup(shape, np.int64) * RNG.choice([1, -1, 2, 255, 256, -3], size=shape)
    array = values.astype(dtype) if np.dtype(dtype).kind != "b" else values != 0
    layouts = {"C": array, "F": np.asfortranarray(array), "T": array.T.copy().T,
               "sliced": np.pad(array, 2)[2:-2, 2:-2], "stepped": np.repeat(array, 2, axis=1)[:, ::2],
               "reversed": array[::-1, ::-1].copy()[::-1, ::-1], "flipped": array[:, ::-1]}
    for name, view in layouts.items():
        board = tessarwick.Board.from_numpy(view)
        assert (board.width, board.height) == (view.shape[1], view.shape[0]), name
        assert np.array_equal(board.to_numpy(), live(view)), name
        assert board.population == np.count_nonzero(view), name
        assert board.box == tessarwick.Board.from_numpy(live(view)).box, name


@pytest.fixture(params=["portable", "avx2", "widest"])
def vectors(request, monkeypatch):
    """Each kind of vector one-byte arrays are read with: SSE2 (or plain
    words), AVX2, and the processor's widest; a processor without the wider
    ones reads with what it has."""
    if request.param == "widest":
        monkeypatch.delenv("TESSARWICK_KERNELS", raising=False)
    else:
        monkeypatch.setenv("TESSARWICK_KERNELS", request.param)
    return request.param


@pytest.mark.parametrize("dtype", [bool, np.uint8, np.int8], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("shape", [(2, 1), (15, 63), (16, 64), (17, 65), (31, 8), (48, 129),
                                   (300, 200), (257, 513)], ids=str)
def test_one_byte_arrays_read_in_every_column_layout(vectors, dtype, shape):
    # Columns contiguous (transposed, Fortran order, a transposed slice whose
    # columns lie apart, padded), rows and columns reversed, against numpy's
    # own non-zero: tails of 16 rows and of 64 columns, and the bands past them.
    values = soup(shape, np.int64) * RNG.choice([1, 2, 127, -1, 255], size=shape)
    array = values.astype(dtype) if np.dtype(dtype).kind != "b" else values != 0
    padded = np.zeros((shape[1] + 5, shape[0] + 19), dtype=array.dtype)
    padded[3:3 + shape[1], 7:7 + shape[0]] = array.T
    layouts = {"F": np.asfortranarray(array), "padded columns": padded[3:3 + shape[1], 7:7 + shape[0]].T,
               "columns apart": np.repeat(array.T, 3, axis=0)[::3].T,
               "F reversed rows": np.asfortranarray(array)[::-1],
               "F reversed columns": np.asfortranarray(array)[:, ::-1],
               "reversed columns": array[:, ::-1], "reversed": array[::-1, ::-1]}
    for name, view in layouts.items():
        board = tessarwick.Board.from_numpy(view)
        assert np.array_equal(board.to_numpy(), live(view)), name
        assert board.population == np.count_nonzero(view), name


def one_byte_layouts(array):
    """Views of the one-byte array in every layout its readings take: rows
    left to right and right to left, columns contiguous (bands of rows, and
    past them), rows 2 to 9 bytes apart each way, rows repeated."""
    layouts = {"C": array, "reversed columns": array[:, ::-1], "reversed": array[::-1, ::-1],
               "F": np.asfortranarray(array), "F reversed rows": np.asfortranarray(array)[::-1],
               "F reversed columns": np.asfortranarray(array)[:, ::-1],
               "one row repeated": np.broadcast_to(array[:1], array.shape)}
    for step in range(2, 10):
        wide = np.repeat(array, step, axis=1)
        layouts[f"every {step}th"] = wide[:, ::step]
        layouts[f"every {step}th reversed"] = wide[::-1, ::-step]
    return layouts


@pytest.mark.parametrize("dtype", [bool, np.uint8, np.int8], ids=lambda d: np.dtype(d).name)
@pytest.mark.parametrize("shape", [(1, 200), (63, 64), (64, 127), (65, 129), (129, 192),
                                   (2113, 70)], ids=str)
def test_one_byte_readings_against_numpy(vectors, dtype, shape):
    # Each reading of each kind of vector, onto a new board (its rows on
    # words or across them) and into a region of one, against numpy's own
    # non-zero: one row, tails of the vectors' rows and of 64 columns, bands
    # of 2048 rows and past them.
    values = soup(shape, np.int64) * RNG.choice([1, 2, 127, -1, 255, 128], size=shape)
    array = values.astype(dtype) if np.dtype(dtype).kind != "b" else values != 0
    for name, view in one_byte_layouts(array).items():
        board = tessarwick.Board.from_numpy(view)
        assert np.array_equal(board.to_numpy(), live(view)), name
        assert board.population == np.count_nonzero(view), name
        assert board.box == tessarwick.Board.from_numpy(live(view)).box, name
        bigger = tessarwick.Board(shape[1] + 9, shape[0] + 4)
        bigger[5:5 + shape[1], 3:3 + shape[0]] = view
        expected = np.zeros((shape[0] + 4, shape[1] + 9), dtype=np.uint8)
        expected[3:3 + shape[0], 5:5 + shape[1]] = live(view)
        assert np.array_equal(bigger.to_numpy(), expected), name


@pytest.mark.parametrize("shape", [(1100, 600), (600, 4100)], ids=str)
def test_one_byte_arrays_of_many_rows(vectors, shape):
    # Columns read eight strips of 64 at a time, in bands of rows: a part of
    # eight strips, a second band and the rows below the last vector's; a
    # board whose rows do not start on words filled a band of rows at a
    # time (a few hundred of a wide one), turned or not.
    array = soup(shape) * np.uint8(3)
    layouts = {"C": array, "F": np.asfortranarray(array),
               "F reversed rows": np.asfortranarray(array)[::-1],
               "F reversed columns": np.asfortranarray(array)[:, ::-1],
               "reversed": array[::-1, ::-1]}
    for name, view in layouts.items():
        assert np.array_equal(tessarwick.Board.from_numpy(view).to_numpy(), live(view)), name


@pytest.mark.parametrize("value, population", [
    (256, 1), (-256, 1), (0.5, 1), (-0.1, 1), (-0.0, 0), (np.inf, 1), (1e-300, 1),
    (True, 1), (0, 0), (2**63, 1), (1j, 1), (complex(0, -0.0), 0)])
def test_non_zero_is_live(value, population):
    assert tessarwick.Board.from_numpy(np.array([[value, 0]])).population == population


@pytest.mark.parametrize("array", [
    np.array([[np.nan, 1.0]]), np.array([[1, np.nan]], dtype=np.float16),
    np.array([[complex(1, np.nan)]]), np.array([[0.0, None]], dtype=object)])
def test_nan_is_refused(array):
    with pytest.raises(ValueError, match="NaN"):
        tessarwick.Board.from_numpy(array)


@pytest.mark.parametrize("given, why", [
    (np.zeros((2, 3, 4)), ValueError), (np.zeros(5), ValueError), (np.zeros((0, 4)), ValueError),
    (np.array([["a", "b"]]), TypeError), (np.zeros((2, 2), dtype="datetime64[s]"), TypeError)])
def test_what_is_not_a_board(given, why):
    with pytest.raises(why):
        tessarwick.Board.from_numpy(given)


def test_array_likes_and_the_rule():
    board = tessarwick.Board.from_numpy([[0, 1, 2], [3, 0, 0]], rule="HighLife")
    assert board.rule == "B36/S23"
    assert np.array_equal(board.to_numpy(), [[0, 1, 1], [1, 0, 0]])
    assert tessarwick.Board.from_numpy(np.array([[1, 0]], dtype=object)).population == 1
    assert tessarwick.Board.from_numpy(tessarwick.Board.from_rle("x = 3, y = 1\n3o!")).population == 3


def test_arrays_of_a_board():
    cells = soup((37, 71))
    board = tessarwick.Board.from_numpy(cells)
    for got in [np.asarray(board), board.to_numpy(), np.array(board)]:
        assert got.dtype == np.uint8 and got.shape == (37, 71) and got.flags.c_contiguous
        assert np.array_equal(got, cells)
    as_bool = np.asarray(board, dtype=bool)
    assert as_bool.dtype == np.bool_ and np.array_equal(as_bool, cells != 0)
    assert np.asarray(board, dtype=np.float32).dtype == np.float32
    # A new array each time: writing to it leaves the board.
    got = np.asarray(board)
    got[:] = 0
    assert board.population == int(cells.sum())
    assert board.__array__(copy=True).sum() == cells.sum()
    with pytest.raises(ValueError, match="copy"):
        board.__array__(copy=False)


def test_x_y_against_y_x_everywhere():
    cells = soup((23, 41))
    board = tessarwick.Board.from_numpy(cells)
    array = np.asarray(board)
    for x in range(-41, 41, 5):
        for y in range(-23, 23, 3):
            assert board[x, y] == bool(array[y, x]), (x, y)
    xs, ys = RNG.integers(-41, 41, size=50), RNG.integers(-23, 23, size=50)
    assert np.array_equal(board[np.stack([xs, ys], axis=1)], array[ys, xs] != 0)
    assert np.array_equal(board[xs, ys], array[ys, xs] != 0)
    assert np.array_equal(np.asarray(board[3:30, 2:9]), array[2:9, 3:30])
    # cells() lists (x, y), row after row, as the array's non-zero places.
    rows, columns = np.nonzero(array)
    assert np.array_equal(board.cells(), np.stack([columns, rows], axis=1))
    assert board.cells().dtype == np.int64
    assert tessarwick.Board(5, 5).cells().shape == (0, 2)


@pytest.mark.parametrize("xs, ys", [
    (slice(2, 17), slice(1, 9)), (slice(None), slice(None)), (slice(-5, None), slice(None, 3)),
    (slice(1, 20, 3), slice(None, None, -2)), (4, slice(2, 6)), (slice(0, 64), -1),
    (slice(60, 200), slice(0, 2))])
def test_regions_read_and_set_as_numpy_slices(xs, ys):
    cells = soup((19, 67))
    board = tessarwick.Board.from_numpy(cells)
    board.rule = "B36/S23"
    model = cells.copy()
    # numpy keeps an int's place as a dimension of one, as the board does.
    as_slice = [slice(i, i + 1 if i != -1 else None) if isinstance(i, int) else i for i in (ys, xs)]
    part = board[xs, ys]
    assert isinstance(part, tessarwick.Board) and part.rule == "B36/S23"
    assert np.array_equal(part.to_numpy(), model[tuple(as_slice)])

    region = model[tuple(as_slice)]
    new = soup(region.shape)
    board[xs, ys] = new
    model[tuple(as_slice)] = new
    assert np.array_equal(board.to_numpy(), model)
    board[xs, ys] = True
    model[tuple(as_slice)] = 1
    assert np.array_equal(board.to_numpy(), model)
    board[xs, ys] = tessarwick.Board.from_numpy(np.zeros(region.shape))
    model[tuple(as_slice)] = 0
    assert np.array_equal(board.to_numpy(), model)
    # A row broadcast down the region, as numpy would.
    board[xs, ys] = new[0]
    model[tuple(as_slice)] = new[0]
    assert np.array_equal(board.to_numpy(), model)
    # The box follows the cells set.
    assert board.box == tessarwick.Board.from_numpy(model).box


def test_regions_refused():
    board = tessarwick.Board(10, 10)
    with pytest.raises(ValueError, match="at least 1 x 1"):
        board[5:5, :]
    with pytest.raises(ValueError, match="region"):
        board[0:3, 0:2] = np.ones((3, 2))  # [y, x]: two rows of three
    with pytest.raises(ValueError, match="region"):
        board[0:3, 0:2] = tessarwick.Board(2, 3)
    with pytest.raises(IndexError, match="x 10 is off the board"):
        board[10, 0:3]
    board[3:3, :] = 1  # an empty region takes anything that fits it
    assert board.population == 0


def test_places_read_and_written_together():
    board = tessarwick.Board(30, 20)
    places = np.array([[0, 0], [29, 19], [-1, 0], [5, 7], [5, 7]])
    board[places] = True
    assert board.population == 4 and board.box == (0, 0, 29, 19)
    assert board[places].tolist() == [True] * 5
    board[places] = [False, True, False, 1, 0.0]  # the last of a place repeated wins
    assert board.cells().tolist() == [[29, 19]]
    assert board[[[29, 19], [0, 0]]].tolist() == [True, False]
    assert board[np.zeros((0, 2), dtype=int)].shape == (0,)
    board[[]] = True
    assert board.population == 1
    xs, ys = np.meshgrid(np.arange(3), np.arange(2))
    board[xs, ys] = 1
    assert board[xs, ys].shape == (2, 3) and board[xs, ys].all()
    for bad, why in [(np.array([[30, 0]]), IndexError), (np.array([[0, -21]]), IndexError),
                     (np.array([[0.5, 1.0]]), IndexError), (np.array([1, 2, 3]), IndexError),
                     (np.array([[2**63, 0]], dtype=np.uint64), IndexError), ("xy", IndexError)]:
        with pytest.raises(why):
            board[bad]
    with pytest.raises(ValueError, match="places"):
        board[np.array([[1, 1], [2, 2]])] = [1, 0, 1]
    with pytest.raises(ValueError, match="NaN"):
        board[np.array([[1, 1]])] = np.nan


def test_one_cell():
    board = tessarwick.Board(10, 8)
    board[np.int64(2), np.uint8(3)] = np.bool_(True)
    board[-1, -1] = 2.5
    assert board[2, 3] and board[9, 7] and board.box == (2, 3, 9, 7)
    board[-1, -1] = 0
    assert board.box == (2, 3, 2, 3)
    with pytest.raises(IndexError, match=r"\(10, 0\) is not a cell of a 10 x 8 board"):
        board[10, 0]
    with pytest.raises(IndexError, match=r"\(0, -9\) is not a cell"):
        board[0, -9] = True
    with pytest.raises(IndexError, match="whole numbers"):  # as numpy's
        board[1.5, 0]
    with pytest.raises(ValueError, match="one value"):
        board[0, 0] = [1, 1]

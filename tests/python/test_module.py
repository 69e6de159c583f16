"""The tessarwick module against the program: censuses, runs, files, errors,
interrupts and threads. Run by ctest with the module on PYTHONPATH and the
program in TESSARWICK_EXE; every file goes to a temporary folder."""

import json
import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import tessarwick
from png_reading import png_pixels

PROGRAM = os.environ["TESSARWICK_EXE"]

R_PENTOMINO = "#N R-pentomino\nx = 3, y = 3, rule = B3/S23\nb2o$2ob$bo!\n"
GLIDER = "x = 3, y = 3\nbo$2bo$3o!\n"


def program(*args, cwd):
    done = subprocess.run([PROGRAM, *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.mark.parametrize(
    "width, height, rule, fates",
    [
        (3, 3, "B3/S23", False),
        (4, 4, "B36/S23", True),
        (2, 7, "B2/S", True),
        (5, 5, "B3/S23", False),
        (9, 8, "B3/S23", False),  # by rows, past 2^64 contents
        (12, 3, "B3678/S34678", False),
    ],
)
def test_census_is_the_commands_json(tmp_path, width, height, rule, fates):
    args = ["census", f"{width}x{height}", "--rule", rule, "--json"]
    if fates:
        args.append("--fates")
    expected = json.loads(program(*args, cwd=tmp_path).stdout)
    if fates:
        # JSON's keys are text; the module's periods are keyed by int.
        periods = expected["fates"]["periods"]
        expected["fates"]["periods"] = {int(period): n for period, n in periods.items()}
    assert tessarwick.census(width, height, rule=rule, fates=fates) == expected


def test_a_run_is_run_out(tmp_path):
    path = tmp_path / "r.rle"
    path.write_text(R_PENTOMINO)
    board = tessarwick.Board.read(str(path))
    assert board.rule == "B3/S23"
    assert board.step(300) is board
    assert board.generation == 300
    out = program("run", str(path), "--bounded", "--gens", "300", "--out", "-", cwd=tmp_path).stdout
    assert board.to_rle() == out

    settled = tessarwick.Board.read(str(path))
    generation, period = settled.run_until_settled()
    done = program("run", str(path), "--bounded", "--until-settled", "--out", "-", cwd=tmp_path)
    assert settled.to_rle() == done.stdout
    assert f"settled at generation {generation} into period {period}" in done.stderr


def test_a_torus_file_steps_as_the_program_steps_it(tmp_path):
    torus = "x = 3, y = 3, rule = B3/S23:T20,20\nbo$2bo$3o!\n"
    (tmp_path / "g.rle").write_text(torus)
    board = tessarwick.Board.read(str(tmp_path / "g.rle"))
    assert board.topology == "torus"
    assert tessarwick.Board.from_rle(GLIDER).topology == "bounded"
    start = board.copy()
    # Two steps at a time and all at once; the glider is home after 80.
    for _ in range(40):
        board.step(2)
    assert board == start
    assert board.copy().step(30) == tessarwick.Board.from_rle(
        program("run", "g.rle", "--gens", "30", "--out", "-", cwd=tmp_path).stdout
    )
    assert board.run_until_settled() == (0, 80)
    assert ":T20,20" in board.to_rle()


def test_rules_and_threads_as_run_has_them(tmp_path):
    soup = np.random.default_rng(5).integers(0, 2, size=(300, 400), dtype=np.uint8)
    path = tmp_path / "soup.cells"
    path.write_text("\n".join("".join("O" if c else "." for c in row) for row in soup) + "\n")
    for rule in ["B36/S23", "B3678/S34678"]:
        one = tessarwick.Board.read(str(path)).step(120, rule=rule, threads=1)
        many = tessarwick.Board.read(str(path)).step(120, rule=rule, threads=8)
        assert one == many
        out = program("run", str(path), "--rule", rule, "--gens", "120", "--format", "cells",
                      "--out", "-", cwd=tmp_path).stdout
        # The plaintext of the live cells' box, after its comment line.
        cells = tessarwick.Board.from_cells(out)
        assert cells.population == one.population


def test_birth_on_zero_steps_the_whole_board():
    # Every dead cell without a live neighbour is born; nothing beyond the edge.
    for threads in [1, 4]:
        board = tessarwick.Board(20, 20)
        board[10, 10] = True
        board.step(rule="B0/S", threads=threads)
        assert board.population == 391 and board.box == (0, 0, 19, 19)
        assert not board[9, 9] and not board[11, 11] and board[0, 0] and board[19, 19]
        board.step(rule="B0/S", threads=threads)
        assert board.population == 1 and board[10, 10] and board.box == (10, 10, 10, 10)


def model_step(cells, rule):
    """A bounded board's next generation, place by place: nothing lives
    beyond its edges."""
    born, stays = (set(int(d) for d in part[1:]) for part in rule.split("/"))
    padded = np.pad(cells.astype(np.int32), 1)
    h, w = cells.shape
    around = sum(padded[1 + dy:1 + dy + h, 1 + dx:1 + dx + w]
                 for dy in (-1, 0, 1) for dx in (-1, 0, 1) if dy or dx)
    return np.where(cells != 0, np.isin(around, list(stays)), np.isin(around, list(born)))


@pytest.mark.parametrize(
    "cells, rule, pieces",
    [
        (np.random.default_rng(4).integers(0, 2, size=(48, 64), dtype=np.uint8), "B3/S23",
         [5, 7, 1, 64, 9]),
        (np.random.default_rng(5).integers(0, 2, size=(40, 130), dtype=np.uint8), "B36/S23",
         [6, 5, 70]),
        # Dead after the first generation, then stepped on empty.
        (np.eye(9, dtype=np.uint8)[:3], "B3/S23", [5, 8]),
        # Birth on 0: the whole board, every generation.
        (np.random.default_rng(6).integers(0, 2, size=(20, 30), dtype=np.uint8), "B0/S8",
         [5, 6, 33]),
    ],
)
def test_steps_of_any_length_are_the_models(cells, rule, pieces):
    # Steps of more than a few generations run tracked on a copy, from one
    # taken straight off the board: each piece ends where the model does.
    board = tessarwick.Board.from_numpy(cells)
    board.rule = rule
    expected = cells != 0
    for k in pieces:
        before = board.generation
        board.step(k)
        for _ in range(k):
            expected = model_step(expected, rule)
        assert board.generation == before + k
        assert np.array_equal(board.to_numpy() != 0, expected), (k, board.generation)


def test_numpy_round_trips():
    cells = np.random.default_rng(1).integers(0, 2, size=(37, 71), dtype=np.uint8)
    board = tessarwick.Board.from_numpy(cells)
    assert (board.width, board.height) == (71, 37)
    back = board.to_numpy()
    assert back.dtype == np.uint8 and back.shape == (37, 71)
    assert np.array_equal(back, cells)
    assert board.population == int(cells.sum())
    assert tessarwick.Board.from_numpy(back) == board
    # Any numbers: non-zero is live.
    assert tessarwick.Board.from_numpy(cells.astype(float) * 3.5) == board


def test_cells_boxes_and_copies():
    board = tessarwick.Board(10, 8)
    assert board.box is None and board.population == 0
    board[2, 3] = True
    board[7, 5] = 1
    assert board[2, 3] and not board[3, 3]
    assert board.box == (2, 3, 7, 5)
    other = board.copy()
    other[2, 3] = False
    assert board[2, 3] and board != other
    with pytest.raises(IndexError, match="not a cell of a 10 x 8 board"):
        board[10, 0]
    glider = tessarwick.Board.from_rle(GLIDER)
    box = glider.box
    glider.step(4)
    assert glider.box == (box[0] + 1, box[1] + 1, box[2] + 1, box[3] + 1)


def test_errors_are_pythons(tmp_path):
    with pytest.raises(ValueError, match=r"<rle>:3:3: "):
        tessarwick.Board.from_rle("x = 3, y = 3\nbo$2bo$\n3o&!")
    with pytest.raises(ValueError, match="rule"):
        tessarwick.Board(5, 5).step(rule="B3/S9")
    with pytest.raises(ValueError, match="rule"):
        tessarwick.census(3, 3, rule="nonsense")
    with pytest.raises(ValueError, match="at most 63"):
        tessarwick.census(10, 10, fates=True)
    with pytest.raises(ValueError, match="at least 1 x 1"):
        tessarwick.Board(0, 5)
    with pytest.raises(ValueError, match="from 0 up"):
        tessarwick.Board(5, 5).step(-1)
    with pytest.raises(MemoryError):
        tessarwick.Board(2**30, 2**30)
    with pytest.raises(OSError):
        tessarwick.Board.read(str(tmp_path / "missing.rle"))
    with pytest.raises(OSError):
        tessarwick.Board(5, 5).write(str(tmp_path / "no" / "such" / "folder.rle"))


def test_files_and_pictures(tmp_path):
    board = tessarwick.Board.from_rle(R_PENTOMINO)
    for name in ["r.rle", "r.cells", "r.rle.gz"]:
        board.write(str(tmp_path / name))
        assert tessarwick.Board.read(str(tmp_path / name)).population == board.population
    board.png(str(tmp_path / "r.png"), scale=2, grid=True)
    assert (tmp_path / "r.png").read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    tessarwick.gif(board, str(tmp_path / "r.gif"), 20, every=5)
    assert (tmp_path / "r.gif").read_bytes()[:6] == b"GIF89a"
    assert board.generation == 20


def test_pictures_of_a_board_beyond_4096_cells_a_side(tmp_path):
    """A pixel (times the scale) for each square of cells, lit where any is
    live, in the blue frame: a model that ORs each square, and the program's
    own bytes for the same board."""
    height, width = 301, 5001  # squares of 2: the last column and row one cell deep
    cells = np.zeros((height, width), dtype=np.uint8)
    rng = np.random.default_rng(5)
    cells[rng.integers(0, height, 300), rng.integers(0, width, 300)] = 1
    cells[0, 0] = cells[-1, -1] = cells[0, -1] = cells[-1, 0] = cells[1, 63] = cells[1, 64] = 1
    board = tessarwick.Board.from_numpy(cells)
    board.write(tmp_path / "b.rle")
    board.png(tmp_path / "b.png", scale=3, grid=True)

    padded = np.zeros((height + 1, width + 1), dtype=bool)
    padded[:height, :width] = cells != 0
    lit = padded.reshape((height + 1) // 2, 2, (width + 1) // 2, 2).any(axis=(1, 3))
    lit = np.repeat(np.repeat(lit, 3, axis=0), 3, axis=1)
    want = np.empty(lit.shape + (3,), dtype=np.uint8)
    want[lit], want[~lit] = (0x1B, 0x1B, 0x24), (0xF7, 0xF7, 0xF2)
    want = np.pad(want, ((1, 1), (1, 1), (0, 0)))
    want[0, :], want[-1, :], want[:, 0], want[:, -1] = [(0x2F, 0x6D, 0xB5)] * 4
    assert (png_pixels(tmp_path / "b.png") == want).all()

    size = ["--size", f"{width}x{height}", "--at", "0,0"]
    program("run", "b.rle", *size, "--gens", "0", "--scale", "3", "--grid", "--png", "p.png",
            "--quiet", cwd=tmp_path)
    assert (tmp_path / "b.png").read_bytes() == (tmp_path / "p.png").read_bytes()
    shown = board._repr_png_()
    assert (int.from_bytes(shown[16:20], "big"), int.from_bytes(shown[20:24], "big")) == (2503, 153)

    # A GIF's frames are reduced alike; a scale that passes a GIF's 65535
    # pixels is refused with the largest that fits.
    with pytest.raises(ValueError, match=r"scale=26 or less"):
        tessarwick.gif(board.copy(), tmp_path / "no.gif", 2, scale=27)
    assert not (tmp_path / "no.gif").exists()
    tessarwick.gif(board, tmp_path / "b.gif", 4, every=2, scale=2)
    program("run", "b.rle", *size, "--gens", "4", "--every", "2", "--scale", "2", "--gif", "p.gif",
            "--quiet", cwd=tmp_path)
    assert (tmp_path / "b.gif").read_bytes() == (tmp_path / "p.gif").read_bytes()


def test_import_writes_nothing_and_the_log_only_when_asked(tmp_path):
    script = (
        "import tessarwick, sys\n"
        "b = tessarwick.Board.from_rle(sys.argv[1]); b.step(10); tessarwick.census(3, 3)\n"
        "tessarwick.set_log('asked.txt'); b.log(); tessarwick.set_log(None)\n"
    )
    done = subprocess.run([sys.executable, "-c", script, GLIDER], cwd=tmp_path,
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "" and done.stderr == ""
    assert sorted(os.listdir(tmp_path)) == ["asked.txt"]
    assert "Table (100, 100)" in (tmp_path / "asked.txt").read_text()


def inside(thread, work):
    """Whether `thread` is inside the C++ call that `work` makes, with the GIL
    let go: the caller holds the GIL now, so under a long switch interval
    (see `while_inside`) the thread can only have let it go in that call."""
    frame = sys._current_frames().get(thread.ident)
    return frame is not None and frame.f_code is work.__code__


def while_inside(thread, work, then):
    """Calls `then()` once `thread` is seen inside the engine call made by
    `work` (a function whose body is that one call). Python threads switch
    only where a call lets the GIL go: a thread running Python code keeps it."""
    def watch():
        while not inside(thread, work):
            time.sleep(0.001)
        then()

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    return watcher


@pytest.fixture
def long_switch_interval():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(old)


def interrupt_main():
    os.kill(os.getpid(), signal.SIGINT)


# A soup under Seeds (B2/S) stays busy for good: 10^9 generations of it
# cannot end before an interrupt sent once it is seen to run.
def seeds_soup(size, seed):
    cells = np.random.default_rng(seed).integers(0, 2, size=(size, size), dtype=np.uint8)
    board = tessarwick.Board.from_numpy(cells)
    board.rule = "B2/S"
    return board


@pytest.mark.usefixtures("long_switch_interval")
def test_ctrl_c_stops_a_census_and_a_step():
    main = threading.current_thread()

    def count():
        return tessarwick.census(6, 6, fates=True, threads=1)  # hours of work

    watcher = while_inside(main, count, interrupt_main)
    with pytest.raises(KeyboardInterrupt):
        count()
    watcher.join()
    assert tessarwick.census(3, 3)["contents"] == 512

    board = seeds_soup(500, 2)
    before = board.copy()

    def step():
        return board.step(10**9, threads=1)

    watcher = while_inside(main, step, interrupt_main)
    with pytest.raises(KeyboardInterrupt):
        step()
    watcher.join()
    assert board == before and board.generation == 0  # left as it was
    assert board.step(2).generation == 2
    # A long step after the interrupted one, on the tables it left.
    assert board.step(7) == before.copy().step(9)


def test_two_threads_two_rules():
    cells = np.random.default_rng(3).integers(0, 2, size=(200, 200), dtype=np.uint8)
    expected = {}
    for rule in ["B3/S23", "B36/S23"]:
        expected[rule] = tessarwick.Board.from_numpy(cells).step(300, rule=rule)
    results = {}

    def work(rule):
        board = tessarwick.Board.from_numpy(cells)
        for _ in range(30):
            board.step(10, rule=rule)
        results[rule] = board

    threads = [threading.Thread(target=work, args=(rule,)) for rule in expected]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for rule, board in expected.items():
        assert results[rule] == board, rule
    assert expected["B3/S23"] != expected["B36/S23"]


def test_one_board_stepped_from_several_threads_loses_no_generation():
    cells = np.random.default_rng(6).integers(0, 2, size=(256, 256), dtype=np.uint8)
    shared = tessarwick.Board.from_numpy(cells)
    # Steps of 5 (tracked) and of 2 (plain), and cells set, all at once.
    work = [lambda: [shared.step(5) for _ in range(20)],
            lambda: [shared.step(2) for _ in range(50)],
            lambda: [shared.step(5, threads=2) for _ in range(20)]]
    threads = [threading.Thread(target=w) for w in work]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert shared.generation == 300
    assert shared == tessarwick.Board.from_numpy(cells).step(300)


@pytest.mark.usefixtures("long_switch_interval")
def test_other_boards_step_during_a_long_step_and_set_log_waits_for_it():
    # A long step on one board holds no other board, and now and then the
    # GIL; set_log waits for it to end, without the GIL, or the step could
    # never look for the interrupt that ends it.
    big = seeds_soup(500, 4)
    small = tessarwick.Board.from_rle(GLIDER)
    stepped = []

    def set_no_log():
        tessarwick.set_log(None)

    def others():
        small.step(1)
        small.step(10, rule="B36/S23")
        stepped.append(small.generation)
        set_no_log()

    waiting = threading.Thread(target=others, daemon=True)

    def step():
        return big.step(10**9, threads=1)

    def start_waiting():
        waiting.start()
        # set_log waits and has let the GIL go (this thread runs again).
        while not inside(waiting, set_no_log) and waiting.is_alive():
            time.sleep(0.001)
        stepped.append(big.generation)
        interrupt_main()

    watcher = while_inside(threading.current_thread(), step, start_waiting)
    with pytest.raises(KeyboardInterrupt):
        step()
    watcher.join()
    waiting.join()
    assert stepped == [11, 0], "the small board stepped while the big one did"
    assert big.generation == 0


def model_counts(w, h, born, stays):
    # The one-step classes by a transfer over pairs of whole rows, with
    # Python's own integers: ways[(a, b)] of rows so far ending in rows a, b.
    def cell(row, x):
        return 1 if 0 <= x < w and (row >> x) & 1 else 0

    def passes(a, b, c, still):
        for x in range(w):
            n = sum(cell(a, x + d) + cell(c, x + d) for d in (-1, 0, 1)) + cell(b, x - 1) + cell(b, x + 1)
            nxt = (n in stays) if cell(b, x) else (n in born)
            if (nxt != bool(cell(b, x))) if still else nxt:
                return False
        return True

    def side_ring(a, b, c):
        return all(cell(a, x) + cell(b, x) + cell(c, x) not in born for x in (0, w - 1))

    def edge_ring(b):
        return all(cell(b, x - 1) + cell(b, x) + cell(b, x + 1) not in born for x in range(-1, w + 1))

    counts = {}
    for still in (True, False):
        ways = {(0, b): (1, 1 if edge_ring(b) else 0) for b in range(1 << w)}
        for r in range(h):
            following = {}
            for (a, b), (every, inside) in ways.items():
                for c in (range(1 << w) if r < h - 1 else [0]):
                    if passes(a, b, c, still):
                        old = following.get((b, c), (0, 0))
                        following[(b, c)] = (old[0] + every,
                                             old[1] + (inside if side_ring(a, b, c) else 0))
            ways = following
        every = sum(e for (b, c), (e, i) in ways.items())
        inside = sum(i for (b, c), (e, i) in ways.items() if edge_ring(b))
        name = "still" if still else "vanish"
        counts[name], counts[name + "_nothing_born_outside"] = every, inside
    return counts


@pytest.mark.parametrize("rule, born, stays", [("B3/S23", {3}, {2, 3}), ("B36/S23", {3, 6}, {2, 3})])
def test_counts_of_many_words_agree_with_a_model(rule, born, stays):
    # 2 x 300 and 3 x 90: counts of 601 and 271 bits, past the builds for
    # up to four words.
    for w, h in [(2, 300), (3, 90)]:
        got = tessarwick.census(w, h, rule=rule)
        assert got["contents"] == 2 ** (w * h)
        expected = model_counts(w, h, born, stays)
        for key, value in expected.items():
            assert got[key] == value, (w, h, rule, key)

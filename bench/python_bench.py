"""The Python module's own figures against the program's: a busy 100 x 100
board's step(1), step(1000) of a 1000 x 1000 soup against `run`'s loop, and
census(5, 5, fates=True) against the command's time; and where Python meets
the engine: from_numpy of a 4096 x 4096 array by dtype and layout against
numpy's own pass over it (np.count_nonzero), a cell set and read on a small
board and on a 4096 x 4096 one, to_rle of a 4096 x 4096 soup, and two
1024 x 1024 soups stepped on two Python threads against one thread stepping
both; and the calls on a glider's 100000 x 100000 board. Run it with the package on PYTHONPATH and the program as its argument:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/python_bench.py build/default/tessarwick

A second argument names the figures to take ("huge", "steps", "arrays",
"cells", "rle", "threads"; every one by default).
"""

import os
import re
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

import tessarwick


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def busy_step(rounds=5):
    # As BM_StepSoup: a 100 x 100 soup (density 0.5) reseeded every 100
    # generations, the time of a generation.
    rng = np.random.default_rng(42)
    figures = []
    for _ in range(rounds):
        total = 0.0
        for _ in range(200):
            board = tessarwick.Board.from_numpy(rng.integers(0, 2, size=(100, 100), dtype=np.uint8))
            started = time.perf_counter()
            for _ in range(100):
                board.step(1)
            total += time.perf_counter() - started
        figures.append(total / 20000 * 1e6)
    return figures


def run_loop(program, rounds=5):
    rng = np.random.default_rng(7)
    cells = rng.integers(0, 2, size=(1000, 1000), dtype=np.uint8)
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "soup.cells")
        with open(path, "w") as out:
            out.write("\n".join("".join("O" if c else "." for c in row) for row in cells) + "\n")
        module, command = [], []
        for _ in range(rounds):
            board = tessarwick.Board.read(path)
            started = time.perf_counter()
            board.step(1000)
            module.append(time.perf_counter() - started)
            done = subprocess.run([program, "run", path, "--gens", "1000"], capture_output=True,
                                  text=True, check=True, cwd=folder)
            command.append(float(re.search(r"time: ([0-9.]+) s", done.stdout).group(1)))
    return module, command


def census(program, rounds=5):
    module, command = [], []
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(rounds):
            started = time.perf_counter()
            tessarwick.census(5, 5, fates=True)
            module.append(time.perf_counter() - started)
            done = subprocess.run([program, "census", "5x5", "--fates"], capture_output=True,
                                  text=True, check=True, cwd=folder)
            command.append(float(re.search(r"time: ([0-9.]+) s", done.stdout).group(1)))
    return module, command


def best_ms(work, rounds=7):
    """The fastest of `rounds` runs of work(), in milliseconds."""
    fastest = float("inf")
    for _ in range(rounds):
        started = time.perf_counter()
        work()
        fastest = min(fastest, time.perf_counter() - started)
    return fastest * 1e3


def arrays():
    # A 4096 x 4096 soup of density 0.5, in each dtype and layout: from_numpy
    # against np.count_nonzero of the same array (one pass of numpy's over
    # it), the best of 7 each.
    cells = (np.random.default_rng(3).random((4096, 4096)) < 0.5).astype(np.uint8)
    cases = [("bool", cells.astype(bool)), ("uint8", cells), ("int16", cells.astype(np.int16)),
             ("int32", cells.astype(np.int32)), ("int64", cells.astype(np.int64)),
             ("float32", cells.astype(np.float32)), ("float64", cells.astype(np.float64)),
             ("uint8 transposed", np.ascontiguousarray(cells.T).T),
             ("bool transposed", np.ascontiguousarray(cells.T.astype(bool)).T),
             ("float64 transposed", np.ascontiguousarray(cells.T.astype(np.float64)).T),
             ("uint8 [::2, ::2]", cells[::2, ::2]), ("uint8 [:, ::-1]", cells[:, ::-1]),
             ("float16", cells.astype(np.float16))]
    for name, array in cases:
        module = best_ms(lambda: tessarwick.Board.from_numpy(array))
        numpy_pass = best_ms(lambda: np.count_nonzero(array))
        print(f"from_numpy 4096 x 4096 {name}: {module:.2f} ms, np.count_nonzero "
              f"{numpy_pass:.2f} ms, ratio {module / numpy_pass:.2f}")
    board = tessarwick.Board.from_numpy(cells)
    print(f"np.asarray(board) 4096 x 4096: {best_ms(lambda: np.asarray(board)):.2f} ms")


def cell_calls():
    # board[x, y] = True and board[x, y] on a small board and a big one: the
    # mean of 100000 calls, the best of 5 rounds.
    for side in (100, 4096):
        board = tessarwick.Board(side, side)
        places = [(i * 7919 % side, i * 104729 % side) for i in range(1000)]

        def sets():
            for _ in range(100):
                for x, y in places:
                    board[x, y] = True

        def reads():
            for _ in range(100):
                for x, y in places:
                    board[x, y]

        print(f"{side} x {side} board: board[x, y] = True {best_ms(sets, 5) / 100:.3f} us, "
              f"board[x, y] {best_ms(reads, 5) / 100:.3f} us")


def rle():
    board = tessarwick.Board.soup(4096, 4096, 0.5, seed=1)
    print(f"to_rle of a 4096 x 4096 soup (density 0.5): {best_ms(board.to_rle, 3):.0f} ms "
          f"(best of 3)")


def two_threads(rounds=5):
    # Two 1024 x 1024 soups stepped 2000 generations each (threads=1): on two
    # Python threads at once against one thread stepping both in turn.
    def soups():
        return [tessarwick.Board.soup(1024, 1024, 0.5, seed=s) for s in (1, 2)]

    ratios = []
    for _ in range(rounds):
        boards = soups()
        started = time.perf_counter()
        for board in boards:
            board.step(2000, threads=1)
        one = time.perf_counter() - started
        boards = soups()
        workers = [threading.Thread(target=b.step, args=(2000,), kwargs={"threads": 1})
                   for b in boards]
        started = time.perf_counter()
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()
        two = time.perf_counter() - started
        ratios.append(one / two)
    print(f"two 1024 x 1024 soups, step(2000, threads=1) each: two threads {median(ratios):.2f} x "
          f"as fast as one (median of {rounds}; {min(ratios):.2f} to {max(ratios):.2f})")


def huge_gif(board):
    with tempfile.TemporaryDirectory() as folder:
        tessarwick.gif(board.copy(), os.path.join(folder, "glider.gif"), 10)


def huge():
    # A glider on a 100000 x 100000 board (1.25 GB of cells): each call
    # should cost what the glider's region costs, and the pages of the
    # board that nothing writes should stay untouched.
    import resource
    board = tessarwick.Board.from_rle("x = 3, y = 3, rule = B3/S23:P100000,100000\nbo$2bo$3o!")
    calls = [
        ("from_rle", lambda: tessarwick.Board.from_rle(
            "x = 3, y = 3, rule = B3/S23:P100000,100000\nbo$2bo$3o!")),
        ("step(1)", lambda: board.step(1)),
        ("step(10)", lambda: board.step(10)),
        ("step(1000)", lambda: board.step(1000)),
        ("population", lambda: board.population),
        ("box", lambda: board.box),
        ("copy()", board.copy),
        ("to_rle()", board.to_rle),
        ("run_until_settled(max_gens=50)", lambda: board.copy().run_until_settled(max_gens=50)),
        ("gif of 10 generations", lambda: huge_gif(board)),
    ]
    figures = []
    for name, work in calls:
        try:
            figures.append(f"{name} {best_ms(work, 5):.2f} ms")
        except ValueError as refused:  # a build that cannot draw it
            figures.append(f"{name} refused ({refused})")
    figures = ", ".join(figures)
    resident = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
    print(f"a glider on a 100000 x 100000 board, best of 5: {figures}; the process's most "
          f"resident memory so far {resident:.0f} MB")


def main():
    program = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:] or ["huge", "steps", "arrays", "cells", "rle", "threads"]
    if "huge" in wanted:
        huge()
    if "arrays" in wanted:
        arrays()
    if "cells" in wanted:
        cell_calls()
    if "rle" in wanted:
        rle()
    if "threads" in wanted:
        two_threads()
    if "steps" not in wanted:
        return
    steps = busy_step()
    print(f"busy 100 x 100 step(1): median {median(steps):.3f} us "
          f"({min(steps):.3f} to {max(steps):.3f}, 5 rounds of 20000)")
    module, command = run_loop(program)
    ratios = [m / c for m, c in zip(module, command)]
    print(f"1000 x 1000 soup step(1000): median {median(module):.4f} s, run's loop "
          f"{median(command):.4f} s; ratio median {median(ratios):.3f} "
          f"({min(ratios):.3f} to {max(ratios):.3f}, 5 pairs)")
    module, command = census(program)
    ratios = [m / c for m, c in zip(module, command)]
    print(f"census(5, 5, fates=True): median {median(module):.3f} s, the command's "
          f"{median(command):.3f} s; ratio median {median(ratios):.3f} "
          f"({min(ratios):.3f} to {max(ratios):.3f}, 5 pairs)")


if __name__ == "__main__":
    main()

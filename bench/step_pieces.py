"""A board stepped in pieces from Python: the time of a generation of
`step(k)` for k in 1, 2, 4, 5, 8 and 64, against `step(1)`'s timed in turn
with it (the median of five rounds' ratios), on a busy soup and on its ash,
1024 x 1024 and 8192 x 8192, on one thread. Each piece
stands for a script that steps a board a few generations at a time (to look
at it in between), which should cost what the generations cost. Run it with
the module on PYTHONPATH:

    PYTHONPATH=build/default/python /usr/bin/python3 bench/step_pieces.py [--small]

(--small: the 1024 x 1024 boards alone.)
"""

import sys
import time

import numpy as np

import tessarwick

PIECES = (1, 2, 4, 5, 8, 64)


def soup(size, seed=1):
    rng = np.random.default_rng(seed)
    return tessarwick.Board.from_numpy((rng.random((size, size)) < 0.4).astype(np.uint8))


def per_generation(board, k, generations):
    """The time of a generation, in ms, of `generations` generations stepped
    k at a time from a copy of `board`."""
    work = board.copy()
    calls = max(generations // k, 1)
    started = time.perf_counter()
    for _ in range(calls):
        work.step(k, threads=1)
    return (time.perf_counter() - started) / (calls * k) * 1e3


def paired(board, generations, rounds):
    """Each k's generation against step(1)'s, timed in turn within each of
    `rounds` rounds (so that a change of the machine's pace between rounds
    weighs on both sides alike): step(1)'s median time and each k's median
    ratio."""
    ones, ratios = [], {k: [] for k in PIECES[1:]}
    for _ in range(rounds):
        for k in PIECES[1:]:
            one = per_generation(board, 1, generations)
            ones.append(one)
            ratios[k].append(per_generation(board, k, generations) / one)
    median = lambda xs: sorted(xs)[len(xs) // 2]
    return median(ones), [median(ratios[k]) for k in PIECES[1:]]


def main():
    sizes = (1024,) if "--small" in sys.argv else (1024, 8192)
    print("| board | state | " + " | ".join(f"step({k})" for k in PIECES) + " |")
    print("|---|---|" + "---|" * len(PIECES))
    for size in sizes:
        busy = soup(size)
        ash = busy.copy()
        ash.step(3000 if size == 1024 else 1500)
        generations = 128 if size == 1024 else 64
        for state, board in (("busy", busy), ("ash", ash)):
            one, ratios = paired(board, generations, rounds=5)
            cells = [f"{one:.3f} ms"] + [f"{r:.2f}x" for r in ratios]
            print(f"| {size}² | {state} | " + " | ".join(cells) + " |", flush=True)


if __name__ == "__main__":
    main()

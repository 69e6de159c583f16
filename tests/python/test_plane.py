"""tessarwick.Plane, the plane without edges, against a plain model (a set of
live cells stepped cell by cell) and against the program's runs on the
plane; its pictures decoded here and compared pixel by pixel with the cells.
Every file goes to a temporary folder."""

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

GLIDER = "x = 3, y = 3\nbo$2bo$3o!\n"
R_PENTOMINO = "x = 3, y = 3, rule = B3/S23\nb2o$2o$bo!\n"
LWSS = "x = 5, y = 4\nbo2bo$o$o3bo$4o!\n"


def model_step(live, born=(3,), stays=(2, 3)):
    counts = {}
    for x, y in live:
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                if dx or dy:
                    counts[(x + dx, y + dy)] = counts.get((x + dx, y + dy), 0) + 1
    return {c for c, n in counts.items() if (n in stays if c in live else n in born)}


def model_of(rle_rows, x0, y0):
    """The live cells of a pattern's rows ("bo$2bo$3o") with its top-left at x0, y0."""
    live, x, y, count = set(), x0, y0, ""
    for ch in rle_rows:
        if ch.isdigit():
            count += ch
            continue
        n = int(count or 1)
        count = ""
        if ch == "o":
            live |= {(x + i, y) for i in range(n)}
            x += n
        elif ch == "b":
            x += n
        elif ch == "$":
            x, y = x0, y + n
        elif ch == "!":
            break
    return live


def cells_of(plane):
    cells, origin = plane.to_numpy()
    if origin is None:
        return set()
    ys, xs = np.nonzero(cells)
    return {(int(x) + origin[0], int(y) + origin[1]) for x, y in zip(xs, ys)}


def program(*args, cwd):
    done = subprocess.run([PROGRAM, *args], cwd=cwd, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done


@pytest.mark.parametrize(
    "rle, rows, corner, generations",
    [
        (GLIDER, "bo$2bo$3o!", (-1, -1), 40),  # centred by its header
        (R_PENTOMINO, "b2o$2o$bo!", (-1, -1), 300),
        (LWSS, "bo2bo$o$o3bo$4o!", (-2, -2), 30),
        # far out, near the 2^62 a file may give: 64-bit places
        ("#CXRLE Pos=-4611686018427387000,4611686018427387000\n" + GLIDER, "bo$2bo$3o!",
         (-4611686018427387000, 4611686018427387000), 70),
    ],
)
def test_steps_are_the_models(rle, rows, corner, generations):
    plane = tessarwick.Plane.from_rle(rle)
    live = model_of(rows, *corner)
    assert cells_of(plane) == live
    for steps in (1, 3, generations):  # quick steps in place and long ones on a copy
        assert plane.step(steps) is plane
        for _ in range(steps):
            live = model_step(live)
        assert cells_of(plane) == live
        assert plane.population == len(live)
        xs, ys = [c[0] for c in live], [c[1] for c in live]
        assert plane.box == (min(xs), min(ys), max(xs), max(ys))
        some = next(iter(live))
        assert plane[some] and not plane[some[0] + 10**6, some[1]]
    assert plane.generation == 4 + generations


def test_cells_set_and_read_at_any_place():
    plane = tessarwick.Plane(rule="HighLife")
    assert plane.rule == "B36/S23"
    assert plane.box is None and plane.population == 0
    assert plane.to_numpy()[1] is None
    far = 2**62
    places = [(0, 0), (-1, -1), (far, -far), (-far, far), (63, 64), (-65, -33)]
    for place in places:
        plane[place] = True
    assert all(plane[p] for p in places) and plane.population == len(places)
    assert plane.box == (-far, -far, far, far)
    plane[0, 0] = False
    assert not plane[0, 0] and plane.population == len(places) - 1
    with pytest.raises((TypeError, OverflowError)):
        plane[2**63, 0] = True
    assert "5 live" in repr(plane) and "B36/S23" in repr(plane)


# The outermost places the plane takes, 2^62 from 0 as pattern files give
# them, and those beyond.
@pytest.mark.parametrize("place", [(2**62, -(2**62)), (-(2**62), 0), (0, 2**62)])
def test_cells_at_the_outermost_places(place):
    plane = tessarwick.Plane()
    plane[place] = True
    assert plane[place] and plane.population == 1
    assert plane.box == (place[0], place[1], place[0], place[1])


@pytest.mark.parametrize("place", [(2**62 + 1, 0), (0, -(2**62) - 1), (2**63 - 1, 0), (-(2**63), 5)])
def test_places_beyond_the_reach_are_refused(place):
    plane = tessarwick.Plane()
    with pytest.raises(IndexError, match="beyond the plane's reach"):
        plane[place] = True
    with pytest.raises(IndexError, match="beyond the plane's reach"):
        plane[place]
    assert plane.population == 0


def test_read_and_rle_are_runs(tmp_path):
    path = tmp_path / "r.rle"
    path.write_text("#N R-pentomino\n" + R_PENTOMINO)
    plane = tessarwick.Plane.read(path)  # os.PathLike
    assert plane.rle() == program("run", "r.rle", "--gens", "0", "--out", "-", cwd=tmp_path).stdout
    plane.step(500)
    out = program("run", "r.rle", "--gens", "500", "--out", "-", cwd=tmp_path).stdout
    assert plane.rle() == plane.to_rle() == out
    assert out.startswith("#CXRLE Pos=")
    back = tessarwick.Plane.from_rle(plane.rle())
    assert cells_of(back) == cells_of(plane) and back.generation == 500


def test_settling_is_runs(tmp_path):
    (tmp_path / "r.rle").write_text(R_PENTOMINO)
    done = program("run", "r.rle", "--until-settled", "--out", "-", cwd=tmp_path)
    plane = tessarwick.Plane.read(str(tmp_path / "r.rle"))
    settled = plane.run_until_settled()
    line = (f"settled at generation {settled['settled_at']} into period {settled['period']}"
            f"; {settled['flew_off']} flew off")
    assert line in done.stderr
    assert (settled["settled_at"], settled["period"], settled["flew_off"]) == (1103, 2, "6 gliders")
    assert plane.rle() == done.stdout and plane.generation == settled["generations"] == 1105
    for ship in settled["ships"]:
        assert ship["kind"] == "glider" and ship["period"] == 4
        assert abs(ship["dx"]) == abs(ship["dy"]) == 1 and len(ship["cells"]) == 5

    dropped = tessarwick.Plane.read(str(tmp_path / "r.rle"))
    dropped.run_until_settled(drop_ships=True)
    out = program("run", "r.rle", "--until-settled", "--drop-ships", "--out", "-", cwd=tmp_path)
    assert dropped.rle() == out.stdout and dropped.population == 116 - 30

    # Not settled within the limit; a spaceship alone repeats moved.
    assert tessarwick.Plane.from_rle(R_PENTOMINO).run_until_settled(max_gens=100)["period"] is None
    ship = tessarwick.Plane.from_rle(LWSS).run_until_settled()
    assert (ship["settled_at"], ship["period"], ship["dx"], ship["dy"]) == (0, 4, -2, 0)
    assert ship["emits_every"] is None
    # A gun grows: its body repeats while it gives off a glider every 30.
    gun = tessarwick.Plane.from_rle(
        "x = 36, y = 9\n24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$"
        "2o8bo3bob2o4bobo$10bo5bo7bo$11bo3bo$12b2o!\n").run_until_settled(max_gens=2000)
    assert (gun["settled_at"], gun["period"], gun["emits_every"]) == (None, None, 30)


@pytest.mark.parametrize(
    "rle, limit, found",
    [
        (GLIDER, 4, (4, 1, 1)),
        (GLIDER, 3, None),
        (LWSS, 100, (4, -2, 0)),
        ("x = 3, y = 1\n3o!\n", 10, (2, 0, 0)),
        ("x = 2, y = 2\n2o$2o!\n", 1, (1, 0, 0)),
        ("x = 0, y = 0\n!\n", 1, (1, 0, 0)),
        (R_PENTOMINO, 2000, None),  # settles, but never back to itself
        ("x = 2, y = 1\n2o!\n", 10, None),  # dies
    ],
)
def test_period_of_the_plane_as_it_is(rle, limit, found):
    plane = tessarwick.Plane.from_rle(rle)
    before = plane.rle()
    assert plane.period(limit=limit) == found
    assert plane.rle() == before and plane.generation == 0


def test_errors():
    with pytest.raises(ValueError, match=r"<rle>:3:3: "):
        tessarwick.Plane.from_rle("x = 3, y = 3\nbo$2bo$\n3o&!")
    with pytest.raises(ValueError, match="birth on 0"):
        tessarwick.Plane(rule="B03/S23")
    with pytest.raises(ValueError, match="birth on 0"):
        tessarwick.Plane.from_rle("x = 1, y = 1, rule = B0/S8\no!\n")
    with pytest.raises(ValueError, match="rule"):
        tessarwick.Plane(rule="B3/S23:P10,10")
    with pytest.raises(OSError):
        tessarwick.Plane.read("/nonexistent/folder/x.rle")
    plane = tessarwick.Plane.from_rle(GLIDER)
    for call in (lambda: plane.step(-1), lambda: plane.period(limit=0),
                 lambda: plane.run_until_settled(max_period=0)):
        with pytest.raises(ValueError, match="whole number"):
            call()
    plane[2**40, 0] = True
    with pytest.raises(ValueError, match="2\\^31"):
        plane.rle()
    with pytest.raises(MemoryError):
        plane.to_numpy()


GROUND, LIVE = (0xF7, 0xF7, 0xF2), (0x1B, 0x1B, 0x24)


def expect_picture(pixels, live, window, per, scale=1):
    """Each cell of the picture lit where any place it stands for is live; a
    one-pixel margin of ground round it (the plane has no edge)."""
    x0, y0, x1, y1 = window
    w, h = (x1 - x0) // per + 1, (y1 - y0) // per + 1
    assert pixels.shape[:2] == (h * scale + 2, w * scale + 2)
    lit = {((x - x0) // per, (y - y0) // per) for x, y in live if x0 <= x <= x1 and y0 <= y <= y1}
    want = np.empty_like(pixels)
    want[:, :] = GROUND
    for cx, cy in lit:
        want[1 + cy * scale:1 + (cy + 1) * scale, 1 + cx * scale:1 + (cx + 1) * scale] = LIVE
    wrong = np.argwhere((pixels != want).any(axis=2))
    assert len(wrong) == 0, f"pixel (x, y) = {tuple(wrong[0][::-1])}"


def test_pictures_of_the_live_box_and_of_windows(tmp_path):
    plane = tessarwick.Plane.from_rle(R_PENTOMINO).step(60)
    live = cells_of(plane)
    plane.png(tmp_path / "r.png", scale=3)
    expect_picture(png_pixels(tmp_path / "r.png"), live, plane.box, 1, scale=3)
    window = (-5, -7, 4, 2)
    plane.png(str(tmp_path / "w.png"), scale=2, view=window)
    expect_picture(png_pixels(tmp_path / "w.png"), live, window, 1, scale=2)

    # A sparse pattern over a huge box: a pixel for many places, every live
    # cell lighting its own.
    sparse = tessarwick.Plane()
    far = [(0, 0), (1, 0), (10**12, 3 * 10**11), (-(10**11), 7), (5 * 10**11, -(10**11)),
           (5 * 10**11 + 1, -(10**11) + 1)]
    for place in far:
        sparse[place] = True
    box = sparse.box
    per = (max(box[2] - box[0], box[3] - box[1])) // 4096 + 1
    assert per > 1
    sparse.png(tmp_path / "far.png")
    expect_picture(png_pixels(tmp_path / "far.png"), set(far), box, per)


def interrupt_main():
    os.kill(os.getpid(), signal.SIGINT)


@pytest.fixture
def long_switch_interval():
    old = sys.getswitchinterval()
    sys.setswitchinterval(1000.0)
    yield
    sys.setswitchinterval(old)


def while_inside(thread, work, then):
    """Calls `then()` once `thread` is seen inside the engine call made by
    `work` (a function whose body is that one call), with the GIL let go."""
    def watch():
        while True:
            frame = sys._current_frames().get(thread.ident)
            if frame is not None and frame.f_code is work.__code__:
                break
            time.sleep(0.001)
        then()

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    return watcher


# None of these calls can end before an interrupt sent once it is seen to
# run: a glider flies for good, the R-pentomino's gliders keep it from ever
# coming back to itself, and its ash (period 2) never repeats within one
# generation.
@pytest.mark.usefixtures("long_switch_interval")
@pytest.mark.parametrize("rle, call", [
    (GLIDER, lambda plane: plane.step(10**9, threads=1)),
    (R_PENTOMINO, lambda plane: plane.period(limit=10**9)),
    (R_PENTOMINO, lambda plane: plane.run_until_settled(max_gens=10**9, max_period=1)),
])
def test_ctrl_c_leaves_the_plane_as_it_was(rle, call):
    plane = tessarwick.Plane.from_rle(rle)
    before = plane.rle()

    watcher = while_inside(threading.current_thread(), call, interrupt_main)
    with pytest.raises(KeyboardInterrupt):
        call(plane)
    watcher.join()
    assert plane.rle() == before and plane.generation == 0
    assert plane.step(2).generation == 2

// The page in headless Chromium, at a desktop's size and a phone's: patterns
// loaded and stepped on the plane without edges give the native program's
// generation, population and RLE (run on the plane), at their places, with
// edits, undo and earlier generations there too; the cells and the zoomed-out view agree with a plain model of the
// rule written here; refused sizes leave a page that works on; one play loop
// and a true rate; rules applied as entered; links (compressed, old, on
// hashchange, with the board's place); messages by kind; Fit; undo, redo and
// earlier generations; drawing with the mouse and with a finger; touch pans
// and pinches; embedded views with rules of their own; no error in the
// console. Prints the drawing's timing figures (never asserted). Serves the
// built page on the loopback address; writes only into a temporary folder.
//
//   node browser_test.mjs PAGE_FOLDER PROGRAM [SCREENSHOT.png]
// (with a screenshot: the desktop there, the phone beside it as NAME-phone.png)
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { chromium } from "playwright-core";

const [page_folder, program, screenshot] = process.argv.slice(2).map((p) => p && resolve(p));
const work = mkdtempSync(join(tmpdir(), "tessarwick-web-"));
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };
const server = createServer((request, response) => {
  const path = join(page_folder, new URL(request.url, "http://x").pathname.replace(/^\/$/, "/index.html"));
  try {
    const body = readFileSync(path);
    response.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" });
    response.end(body);
  } catch {
    response.writeHead(404);
    response.end();
  }
});
await new Promise((done) => server.listen(0, "127.0.0.1", done));
const address = `http://127.0.0.1:${server.address().port}/`;

// The system's Chromium, as the machine's users have it.
const executable = execFileSync("sh", ["-c", "command -v chromium || command -v chromium-browser"])
  .toString().trim();
const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: executable, headless: true, args });

let failures = 0;
let passes = 0;
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (ok) passes += 1;
  else failures += 1;
}
function run(...options) {
  return execFileSync(program, ["run", ...options], { cwd: work, stdio: ["ignore", "pipe", "ignore"] }).toString();
}

const GLIDER = "#N Glider\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n";
const GUN = "#N Gosper glider gun\n#C A gun of period 30.\nx = 36, y = 9, rule = B3/S23\n" +
  "24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4b\n" +
  "obo$10bo5bo7bo$11bo3bo$12b2o!\n";
const R_PENTOMINO = "x = 3, y = 3, rule = B3/S23\nb2o$2o$bo!\n";
// A glider at 2^40, -2^40: places the view reaches exactly.
const FAR_GLIDER = "#CXRLE Pos=1099511627776,-1099511627776\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n";
// HighLife's replicator, as its description draws it.
const REPLICATOR = "x = 5, y = 5\n2b3o$bo2bo$o3bo$o2bo$3o!\n";

// A plain model of a Life-like rule on a bounded board (cells outside dead):
// `cells` a byte a cell, row after row.
function model_step(cells, w, h, born, stays) {
  const next = new Uint8Array(w * h);
  for (let y = 0; y < h; ++y) {
    for (let x = 0; x < w; ++x) {
      let n = 0;
      for (let dy = -1; dy <= 1; ++dy) {
        for (let dx = -1; dx <= 1; ++dx) {
          const X = x + dx;
          const Y = y + dy;
          if ((dx || dy) && X >= 0 && Y >= 0 && X < w && Y < h) n += cells[Y * w + X];
        }
      }
      next[y * w + x] = (cells[y * w + x] ? stays : born).includes(n) ? 1 : 0;
    }
  }
  return next;
}
// The model's view: pixel (i, j) of c cells a pixel, 1 when any cell under it
// is live, 2 off the board, as the page's engine gives it.
function model_view(cells, w, h, x0, y0, c, across, down) {
  const out = [];
  const span = (from, i) => {
    const a = Math.floor(from + i * c);
    return [a, Math.max(a + 1, Math.floor(from + (i + 1) * c))];
  };
  for (let j = 0; j < down; ++j) {
    const [ya, yb] = span(y0, j);
    for (let i = 0; i < across; ++i) {
      const [xa, xb] = span(x0, i);
      const a = Math.max(xa, 0);
      const b = Math.min(xb, w);
      const top = Math.max(ya, 0);
      const bottom = Math.min(yb, h);
      if (a >= b || top >= bottom) { out.push(2); continue; }
      let any = 0;
      for (let y = top; y < bottom && !any; ++y) for (let x = a; x < b && !any; ++x) any = cells[y * w + x];
      out.push(any);
    }
  }
  return out;
}
// Animation frames, as the page sees them: resolves after `count`.
const frames = (page, count) => page.evaluate((n) => new Promise((done) => {
  const started = performance.now();
  let seen = 0;
  const next = () => (++seen >= n ? done(performance.now() - started) : requestAnimationFrame(next));
  requestAnimationFrame(next);
}), count);

async function open_page(options, url = address) {
  const context = await browser.newContext(options);
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(url);
  await page.evaluate(() => window.tessarwickReady && window.tessarwickReady.then(() => true));
  return { context, page, errors };
}
const T = (page, f, arg) => page.evaluate(f, arg);

try {
  const desktop = await open_page({ viewport: { width: 1280, height: 800 } });
  await desktop.context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: address });
  const page = desktop.page;

  // Patterns loaded and stepped give run's generation, population, box and
  // RLE: both on the plane without edges, the cells at the same places.
  for (const [name, text, generations] of [["glider", GLIDER, 40], ["gun", GUN, 300],
                                           ["R-pentomino", R_PENTOMINO, 700], ["far glider", FAR_GLIDER, 40]]) {
    const file = `${name.replace(/ /g, "-")}.rle`;
    writeFileSync(join(work, file), text);
    const native = run(file, "--gens", String(generations), "--out", "-", "--quiet");
    const summary = run(file, "--gens", String(generations));
    const population = Number(/population: (\d+)/.exec(summary)[1]);
    const box = /box: x (-?\d+)\.\.(-?\d+), y (-?\d+)\.\.(-?\d+) in the plane/.exec(summary).slice(1).map(Number);
    const got = await T(page, ([t, g]) => {
      const error = window.tessarwick.load(t);
      window.tessarwick.step(g);
      return { error, plane: window.tessarwick.onPlane(), generation: window.tessarwick.generation(),
               population: window.tessarwick.population(), rle: window.tessarwick.rle(),
               box: window.tessarwick.liveBox(), status: document.getElementById("status").textContent };
    }, [text, generations]);
    check(got.error === "" && got.plane, `${name}: loads on the plane without edges`);
    check(got.generation === generations && got.population === population,
          `${name}: generation ${got.generation}, population ${got.population} (run: ${population})`);
    check(JSON.stringify(got.box) === JSON.stringify([box[0], box[2], box[1], box[3]]) &&
          got.status.includes(`box x ${box[0]}..${box[1]}, y ${box[2]}..${box[3]}`),
          `${name}: the live box is run's and the status bar shows it ("${got.status}")`);
    check(got.rle === native, `${name}: the RLE is run --out's on the plane (${native.split("\n")[0]})`);
  }
  // On the plane: a click sets the cell at its place (2^40 away), Undo and
  // Redo take it back and forth, and Back reaches earlier generations.
  {
    const canvas_box = await page.locator("#view").boundingBox();
    const before = await T(page, () => { window.tessarwick.fit(); return { v: window.tessarwick.view(), box: window.tessarwick.liveBox(), rle: window.tessarwick.rle() }; });
    const [px, py] = [before.box[0] - 5, before.box[1]];
    await page.mouse.click(canvas_box.x + (px + 0.5 - before.v.x) * before.v.scale, canvas_box.y + (py + 0.5 - before.v.y) * before.v.scale);
    const drawn = await T(page, () => ({ box: window.tessarwick.liveBox(), population: window.tessarwick.population() }));
    await page.click("#undo");
    const undone = await T(page, () => window.tessarwick.rle());
    await page.click("#redo");
    const redone = await T(page, () => window.tessarwick.population());
    check(drawn.population === 6 && drawn.box[0] === px && drawn.box[1] === py && undone === before.rle && redone === 6,
          `a click on the plane sets place ${px},${py}; Undo and Redo take it back and forth`);
    const native499 = run("R-pentomino.rle", "--gens", "499", "--out", "-", "--quiet");
    const back = await T(page, (t) => {
      window.tessarwick.load(t);
      window.tessarwick.step(500);
      const wanted = window.tessarwick.rle();
      window.tessarwick.step(400);
      const reached = window.tessarwick.backTo(500);
      const again = window.tessarwick.rle() === wanted;
      window.tessarwick.back();
      return { reached, again, generation: window.tessarwick.generation(), rle: window.tessarwick.rle() };
    }, R_PENTOMINO);
    check(back.reached === 500 && back.again && back.generation === 499 && back.rle === native499,
          "on the plane, back to generation 500 of 900 gives its cells, and Back one step run's generation 499");
  }
  const exported = await T(page, () => window.tessarwick.rle());
  writeFileSync(join(work, "exported.rle"), exported);
  check(run("exported.rle", "--gens", "0", "--out", "-", "--quiet") === exported,
        "an exported RLE read back by run is the same board");

  // The cells and the view zoomed out against the plain model, under several rules.
  for (const [rule, born, stays] of [["B3/S23", [3], [2, 3]], ["B36/S23", [3, 6], [2, 3]],
                                     ["B2/S", [2], []], ["B35678/S5678", [3, 5, 6, 7, 8], [5, 6, 7, 8]]]) {
    const w = 83;
    const h = 61;
    const got = await T(page, ([rule, w, h]) => {
      document.getElementById("rule").value = rule;
      window.tessarwick.soup(w, h, 0.45, 11);
      const start = window.tessarwick.cells(0, 0, 1, w, h);
      const views = [];
      for (const g of [1, 6, 23]) {
        window.tessarwick.step(g - window.tessarwick.generation());
        views.push({ g: window.tessarwick.generation(), cells: window.tessarwick.cells(0, 0, 1, w, h),
                     out: window.tessarwick.cells(-3.5, -2.25, 2.5, 40, 30),
                     wide: window.tessarwick.cells(5, 7, 7, 12, 9) });
      }
      document.getElementById("rule").value = "";
      return { start, views, rule: window.tessarwick.rule() };
    }, [rule, w, h]);
    let cells = Uint8Array.from(got.start);
    let generation = 0;
    let same = got.rule === rule;
    let view_same = true;
    for (const v of got.views) {
      while (generation < v.g) { cells = model_step(cells, w, h, born, stays); generation += 1; }
      same &&= v.cells.every((c, i) => c === cells[i]);
      view_same &&= JSON.stringify(v.out) === JSON.stringify(model_view(cells, w, h, -3.5, -2.25, 2.5, 40, 30));
      view_same &&= JSON.stringify(v.wide) === JSON.stringify(model_view(cells, w, h, 5, 7, 7, 12, 9));
    }
    check(same, `${rule}: a ${w} x ${h} soup's cells are the model's at generations 1, 6 and 23`);
    check(view_same, `${rule}: zoomed out, a pixel is lit where any cell under it is live (and off the board marked)`);
  }

  // Refusals: each says why, the board stays, and the page works on.
  const fields = async (w, h, text = GLIDER, density = "0.5") => {
    await page.fill("#width", w);
    await page.fill("#height", h);
    await page.fill("#text", text);
    await page.fill("#density", density);
  };
  await T(page, (t) => window.tessarwick.load(t), GLIDER);
  for (const [what, act, wanted] of [
    ["soup(65536, 65536)", () => T(page, () => window.tessarwick.soup(65536, 65536, 0.5, 1)), /more than this page's memory/],
    ["Load at 65536 x 65536", async () => { await fields("65536", "65536"); await page.click("#load"); }, /more than this page's memory/],
    ["Soup at 65536 x 65536", async () => { await fields("65536", "65536"); await page.click("#soup"); }, /more than this page's memory/],
    ["Load at 3000000000 x 1", async () => { await fields("3000000000", "1"); await page.click("#load"); }, /at most 2147483647/],
    ["size -5", async () => { await fields("-5", "5"); await page.click("#load"); }, /-5 cells; a side is a whole number from 1 up/],
    ["size abc", async () => { await fields("abc", "5"); await page.click("#soup"); }, /"abc" is not a number of cells/],
    ["size 2 x 0", async () => { await fields("2", "0"); await page.click("#load"); }, /0 cells holds nothing/],
    ["a width alone", async () => { await fields("20", ""); await page.click("#load"); }, /both the width and the height/],
    ["density abc", async () => { await fields("", "", GLIDER, "abc"); await page.click("#soup"); }, /not a share of live cells/],
    ["a header of 9999999999", async () => { await fields("", "", "x = 9999999999, y = 3\nbo$2bo$3o!"); await page.click("#load"); }, /2\^31 or more/],
    ["cells 2000000000 apart on a board", async () => { await fields("100", "100", "x = 2000000000, y = 1\no1999999998bo!"); await page.click("#load"); }, /off the board|too large|more than this page|does not fit/],
    ["a rule with birth on 0 on the plane", async () => { await fields("", "", "x = 3, y = 3, rule = B03/S23\nbo$2bo$3o!"); await page.click("#load"); }, /birth on 0/],
    ["a plane of 65536 x 65536", async () => { await fields("", "", "x = 3, y = 3, rule = B3/S23:P65536,65536\nbo$2bo$3o!"); await page.click("#load"); }, /65536x65536/],
  ]) {
    const before = await T(page, () => window.tessarwick.rle());
    await act();
    const after = await T(page, () => ({ rle: window.tessarwick.rle(), message: window.tessarwick.message() }));
    check(wanted.test(after.message.text) && after.message.kind === "error" && after.rle === before,
          `${what}: refused ("${after.message.text}"), the board stays`);
  }
  await fields("", "");
  const works = await T(page, (t) => {
    const error = window.tessarwick.load(t);
    window.tessarwick.step(4);
    return { error, population: window.tessarwick.population(), plane: window.tessarwick.onPlane() };
  }, GLIDER);
  check(works.error === "" && works.population === 5 && works.plane, "after the refusals the page loads and steps");
  // Cells two billion places apart: two cells on the plane, not a board of their box.
  const apart = await T(page, () => {
    const error = window.tessarwick.load("x = 2000000000, y = 1\no1999999998bo!");
    window.tessarwick.fit();
    const canvas = document.getElementById("view");
    const v = window.tessarwick.view();
    const lit = window.tessarwick.cells(v.x, v.y, 1 / v.scale, canvas.width, canvas.height).filter((p) => p === 1).length;
    return { error, box: window.tessarwick.liveBox(), population: window.tessarwick.population(), lit };
  });
  check(apart.error === "" && apart.population === 2 && apart.box[2] - apart.box[0] === 1999999999 && apart.lit === 2,
        `two cells 1999999999 places apart load on the plane, and fitted light ${apart.lit} pixels`);

  // Density 0 and Load of nothing: empty boards of the size, said in green.
  for (const [what, density, button] of [["Soup of density 0", "0", "#soup"], ["Load of nothing", "0.5", "#load"],
                                         ["New", "0.5", "#new"]]) {
    await fields("50", "40", "", density);
    await page.click(button);
    const got = await T(page, () => ({ w: window.tessarwick.width(), h: window.tessarwick.height(),
                                       p: window.tessarwick.population(), m: window.tessarwick.message() }));
    check(got.w === 50 && got.h === 40 && got.p === 0 && got.m.kind === "ok", `${what}: an empty 50 x 40 board ("${got.m.text}")`);
  }
  await fields("", "");
  await page.click("#fit");
  check((await T(page, () => window.tessarwick.message().text)) === "", "the next action clears the message");

  // A malformed pattern shows run's message; the board stays.
  const bad = "x = 3, y = 3\nbo$2bo$\n3o&!\n";
  writeFileSync(join(work, "bad.rle"), bad);
  let native_error = "";
  try { execFileSync(program, ["run", "bad.rle"], { cwd: work, stdio: "pipe" }); } catch (e) { native_error = e.stderr.toString(); }
  await T(page, (t) => window.tessarwick.load(t), GLIDER);
  const kept = await T(page, () => window.tessarwick.rle());
  await page.fill("#text", bad);
  await page.click("#load");
  const shown = await T(page, () => window.tessarwick.message());
  const reason = native_error.split(":").slice(-2).join(":").trim();
  check(shown.text.includes(":3:3:") && shown.text.includes(reason) && shown.kind === "error",
        `a malformed pattern says "${shown.text}" in red`);
  check(await T(page, () => window.tessarwick.rle()) === kept, "and the board stays");

  // A rule applies as it is entered (Enter, or Step), to the board as it stands.
  writeFileSync(join(work, "replicator.rle"), REPLICATOR);
  const high = run("replicator.rle", "--rule", "B36/S23", "--gens", "12", "--out", "-", "--quiet");
  await T(page, (t) => window.tessarwick.load(t), REPLICATOR);
  await page.fill("#rule", "HighLife");
  await page.press("#rule", "Enter");
  const entered = await T(page, () => ({ rule: window.tessarwick.rule(), g: window.tessarwick.generation() }));
  for (let i = 0; i < 12; ++i) await page.click("#step");
  check(entered.rule === "B36/S23" && entered.g === 0 && (await T(page, () => window.tessarwick.rle())) === high,
        "HighLife entered with Enter rules the board: 12 steps give run --rule B36/S23's RLE");
  await page.fill("#rule", "B3/S23");
  await page.click("#step");
  check((await T(page, () => window.tessarwick.rule())) === "B3/S23", "a rule typed and followed by Step is taken");
  const names = await T(page, () => [...document.querySelectorAll("#rules option")].map((o) => o.value));
  check(["Life", "HighLife", "Day & Night", "Seeds"].every((n) => names.includes(n)), `named rules offered: ${names.join(", ")}`);
  await page.fill("#rule", "");

  // One play loop at a time, and a rate that is true.
  await T(page, (t) => { window.tessarwick.load(t); window.tessarwick.setSpeed("1"); }, GUN);
  await page.click("#view", { position: { x: 5, y: 5 }, button: "right" });
  await page.keyboard.press(" ");
  await page.keyboard.press(" ");
  await page.keyboard.press(" ");
  await frames(page, 5);
  const g0 = await T(page, () => window.tessarwick.generation());
  const elapsed = await frames(page, 40);
  const played = await T(page, () => ({ g: window.tessarwick.generation(), rate: window.tessarwick.rate(),
                                        playing: window.tessarwick.playing() }));
  const fps = 40 * 1000 / elapsed;
  check(played.playing && played.g - g0 <= 41 && played.g - g0 >= 20,
        `space three times quickly: one loop, ${played.g - g0} generations in 40 frames at 1 a frame`);
  check(played.rate > 0 && played.rate <= 1.5 * fps,
        `the rate shown (${Math.round(played.rate)}/s) is the generations seen (${Math.round(fps)} frames/s)`);
  const heights = await T(page, () => ["header", "footer"].map((s) => document.querySelector(s).offsetHeight));
  await page.keyboard.press(" ");
  check(JSON.stringify(heights) === JSON.stringify(await T(page, () => ["header", "footer"].map((s) => document.querySelector(s).offsetHeight))),
        `the header and status bar keep their heights between Play and Pause (${heights})`);
  // Slower than a frame: one a second shows at most a few generations in 40 frames.
  await T(page, () => { window.tessarwick.setSpeed("s1"); window.tessarwick.play(true); });
  const slow0 = await T(page, () => window.tessarwick.generation());
  const slow_ms = await frames(page, 40);
  const slow = (await T(page, () => window.tessarwick.generation())) - slow0;
  await T(page, () => { window.tessarwick.play(false); window.tessarwick.setSpeed("1"); });
  check(slow <= Math.ceil(slow_ms / 1000) + 1, `1 a second: ${slow} generations in ${Math.round(slow_ms)} ms`);

  // Zoom changes the view, not the board.
  const rle = await T(page, () => window.tessarwick.rle());
  const scale = await T(page, () => window.tessarwick.view().scale);
  await page.mouse.move(640, 400);
  await page.mouse.wheel(0, -300);
  const zoomed = await T(page, () => ({ scale: window.tessarwick.view().scale, rle: window.tessarwick.rle() }));
  check(zoomed.scale > scale && zoomed.rle === rle, "the wheel zooms the view and leaves the board");

  // Fit frames the pattern, and the board when pressed again; a 60000 x 10 board is seen.
  await fields("200", "200", GLIDER);
  await page.click("#load");
  await page.mouse.move(640, 500);
  await page.mouse.wheel(0, 200);
  const fits = [];
  for (let i = 0; i < 3; ++i) {
    await page.click("#fit");
    fits.push(await T(page, () => window.tessarwick.view().scale));
  }
  check(fits[0] > 20 && fits[1] < 5 && fits[2] === fits[0],
        `Fit frames the glider (${fits[0].toFixed(1)} px a cell), then the board (${fits[1].toFixed(2)}), then the glider`);
  await fields("60000", "10", GLIDER, "0.5");
  await page.click("#soup");
  await page.click("#fit");
  await page.click("#fit");
  const thin = await T(page, () => {
    const canvas = document.getElementById("view");
    const data = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    const live = getComputedStyle(canvas).getPropertyValue("--live").trim();
    const probe = document.createElement("canvas").getContext("2d");
    probe.fillStyle = live;
    probe.fillRect(0, 0, 1, 1);
    const [r, g, b] = probe.getImageData(0, 0, 1, 1).data;
    let lit = 0;
    for (let i = 0; i < data.length; i += 4) if (data[i] === r && data[i + 1] === g && data[i + 2] === b) lit += 1;
    return { lit, scale: window.tessarwick.view().scale, width: canvas.width };
  });
  check(thin.lit >= thin.width * 0.9, `a 60000 x 10 soup fitted at ${thin.scale.toFixed(4)} px a cell lights ${thin.lit} pixels`);

  // Drawing: a fast drag draws the whole line; Undo and Redo of strokes and loads; Clear.
  await fields("120", "100", "");
  await page.click("#load");
  await T(page, () => { window.tessarwick.view(); });
  await page.evaluate(() => window.tessarwick.zoom(1));
  const box = await page.locator("#view").boundingBox();
  const view = await T(page, () => window.tessarwick.view());
  const at = (x, y) => [box.x + (x + 0.5 - view.x) * view.scale, box.y + (y + 0.5 - view.y) * view.scale];
  await page.mouse.move(...at(10, 20));
  await page.mouse.down();
  await page.mouse.move(...at(70, 50), { steps: 1 });
  await page.mouse.up();
  const line = await T(page, () => window.tessarwick.population());
  check(line === 61, `a fast drag from (10,20) to (70,50) draws its 61 cells (${line})`);
  await page.mouse.click(...at(100, 80));
  check((await T(page, () => window.tessarwick.population())) === 62, "a click while paused sets a cell");
  await page.click("#clear");
  check((await T(page, () => window.tessarwick.population())) === 0, "Clear clears");
  const undone = [];
  for (let i = 0; i < 3; ++i) { await page.click("#undo"); undone.push(await T(page, () => window.tessarwick.population())); }
  check(JSON.stringify(undone) === "[62,61,0]", `Undo three times: ${undone} live cells`);
  await page.click("#undo");
  check((await T(page, () => window.tessarwick.height())) === 10, "and Undo again brings back the board before the load");
  await page.click("#redo");
  await page.click("#redo");
  check((await T(page, () => window.tessarwick.population())) === 61, "Redo goes forward again");
  // A blinker drawn while playing is three cells whenever the steps fall.
  await T(page, () => { window.tessarwick.clear(); window.tessarwick.setSpeed("s5"); window.tessarwick.play(true); });
  await page.mouse.move(...at(30, 70));
  await page.mouse.down();
  await page.mouse.move(...at(32, 70));
  await page.mouse.up();
  const drawn_playing = await T(page, () => ({ p: window.tessarwick.playing(), n: window.tessarwick.population() }));
  await T(page, () => { window.tessarwick.play(false); window.tessarwick.setSpeed("1"); });
  check(drawn_playing.p && drawn_playing.n === 3, "drawing works while playing (a blinker drawn)");

  // Earlier generations: back to any generation of this run, from keyframes
  // thinned to their budget. Under Seeds every generation is dear, so the
  // keyframes come every 16 generations until the budget thins them.
  const thinning = await T(page, () => {
    const field = document.getElementById("rule");
    const was = field.value;
    field.value = "B2/S";
    window.tessarwick.soup(1024, 1024, 0.5, 5);
    field.value = was;
    window.tessarwick.step(3000);
    const wanted = window.tessarwick.rle();
    window.tessarwick.step(6000);
    const thinned = window.tessarwick.history();
    window.tessarwick.backTo(3000);
    return { again: window.tessarwick.rle() === wanted, thinned };
  });
  check(thinning.again && thinning.thinned.interval > 16 && thinning.thinned.bytes <= 64 * 1024 * 1024 + 200000,
        `back to generation 3000 of 9000 of a 1024 x 1024 soup under Seeds gives its board (keyframes every ${thinning.thinned.interval}, ` +
        `${thinning.thinned.keyframes} of them, ${(thinning.thinned.bytes / 1048576).toFixed(1)} MB)`);
  const history = await T(page, () => {
    window.tessarwick.soup(1024, 1024, 0.5, 5);
    window.tessarwick.step(3000);
    const wanted = window.tessarwick.rle();
    window.tessarwick.step(6000);
    const thinned = window.tessarwick.history();
    window.tessarwick.backTo(3000);
    const again = window.tessarwick.rle() === wanted;
    window.tessarwick.back();
    return { again, thinned, generation: window.tessarwick.generation() };
  });
  check(history.again && history.generation === 2999 && history.thinned.bytes <= 64 * 1024 * 1024 + 200000,
        `back to generation 3000 of 9000 of a 1024 x 1024 soup gives its board (${history.thinned.keyframes} keyframes, ` +
        `${(history.thinned.bytes / 1048576).toFixed(1)} MB), and Back one step`);
  // On its ash the generations are cheap (a few oscillators' tiles), and a
  // copy of the board every 16 of them would cost more than their steps: the
  // keyframes lie further apart there, and Back still reaches every
  // generation between them exactly.
  const settled = await T(page, () => {
    window.tessarwick.soup(1024, 1024, 0.5, 7);
    window.tessarwick.step(4000);
    const before = window.tessarwick.history().keyframes;
    window.tessarwick.step(1233);
    const at_5233 = window.tessarwick.rle();
    window.tessarwick.step(1);
    const at_5234 = window.tessarwick.rle();
    window.tessarwick.step(1766);
    const added = window.tessarwick.history().keyframes - before;
    window.tessarwick.backTo(5234);
    const again = window.tessarwick.rle() === at_5234;
    window.tessarwick.back();
    return { added, again, back: window.tessarwick.rle() === at_5233, generation: window.tessarwick.generation() };
  });
  check(settled.added * 64 <= 3000 && settled.again && settled.back && settled.generation === 5233,
        `a 1024 x 1024 soup's ash keeps ${settled.added} keyframes over generations 4000 to 7000, and goes back to 5234 and 5233 exactly`);

  // Messages: Copy RLE says so, in green, and the clipboard holds the RLE.
  await T(page, (t) => window.tessarwick.load(t), GUN);
  await page.click("#copy");
  await page.waitForFunction(() => window.tessarwick.message().text !== "");
  const copied = await T(page, async () => ({ m: window.tessarwick.message(), clip: await navigator.clipboard.readText(),
                                               rle: window.tessarwick.rle() }));
  check(copied.m.kind === "ok" && copied.clip === copied.rle, `Copy RLE: "${copied.m.text}"`);
  const info = await T(page, () => ({ name: document.getElementById("name").textContent,
                                      comments: document.getElementById("comments").textContent,
                                      hidden: document.getElementById("info").hidden }));
  check(!info.hidden && info.name === "Gosper glider gun" && info.comments === "A gun of period 30.",
        "the pattern's name and comments are shown");
  await page.keyboard.press("?");
  check(await T(page, () => document.getElementById("keys").open), "? shows the keys");
  await page.keyboard.press("Escape");
  const themes = [];
  for (let i = 0; i < 2; ++i) {
    await page.click("#theme");
    themes.push(await T(page, () => [document.documentElement.dataset.theme,
                                      getComputedStyle(document.body).backgroundColor]));
  }
  check(themes[0][0] !== themes[1][0] && themes[0][1] !== themes[1][1], `themes: ${themes.map((t) => t[0])}`);

  // Links: compressed, with the board's place; today's #rle= links; hashchange.
  await fields("", "");
  const shared = await T(page, async () => {
    window.tessarwick.load("#N Glider\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n", "", 100, 100);
    window.tessarwick.step(40);
    const link = await window.tessarwick.share();
    return { link, cells: window.tessarwick.cells(0, 0, 1, 100, 100).join(""), rle: window.tessarwick.rle() };
  });
  const opened = await open_page({ viewport: { width: 800, height: 600 } }, shared.link);
  const reopened = await T(opened.page, () => ({ cells: window.tessarwick.cells(0, 0, 1, 100, 100).join(""),
                                                 w: window.tessarwick.width(), g: window.tessarwick.generation() }));
  // A board of a given size: its RLE names it (:P100,100), and the link is that alone.
  check(/#z=[A-Za-z0-9_-]+$/.test(shared.link) && /:P100,100/.test(shared.rle) && reopened.cells === shared.cells &&
        reopened.w === 100 && reopened.g === 40, `a link (${shared.link.length} characters) opens the same board, its cells in their place`);
  // On the plane the RLE carries the place, and the link reopens it there.
  const plane_link = await T(page, async (t) => {
    window.tessarwick.load(t);
    window.tessarwick.step(300);
    return { link: await window.tessarwick.share(), rle: window.tessarwick.rle() };
  }, FAR_GLIDER);
  const plane_opened = await open_page({ viewport: { width: 800, height: 600 } }, plane_link.link);
  const plane_again = await T(plane_opened.page, () => ({ rle: window.tessarwick.rle(), plane: window.tessarwick.onPlane() }));
  check(/#z=[A-Za-z0-9_-]+$/.test(plane_link.link) && plane_again.plane && plane_again.rle === plane_link.rle &&
        plane_again.rle.startsWith("#CXRLE Pos=1099511627851,-1099511627701 Gen=300"),
        `a link from the plane reopens the pattern at its place (${plane_again.rle.split("\n")[0]})`);
  await plane_opened.context.close();
  await T(opened.page, (t) => { location.hash = "rle=" + encodeURIComponent(t); }, GUN);
  await opened.page.waitForFunction(() => window.tessarwick.population() === 36);
  check(true, "an #rle= link set in the open tab loads on hashchange");
  check(opened.errors.length === 0, `no error in the opened link's console${opened.errors.length ? ": " + opened.errors.join("; ") : ""}`);
  await opened.context.close();
  const big = await T(page, async () => {
    window.tessarwick.soup(1024, 1024, 0.5, 3);
    const rle = window.tessarwick.rle();
    const link = await window.tessarwick.share();
    return { old: location.href.split("#")[0].length + 5 + encodeURIComponent(rle).length, link: link.length,
             message: window.tessarwick.message() };
  });
  check(big.message.kind === "warn" && /longer than many places take/.test(big.message.text),
        `a 1024 x 1024 soup's link is ${Math.round(big.link / 1024)} KB (${Math.round(big.old / 1024)} KB as #rle=), and says it is long`);
  console.log(`     link: 1024 x 1024 soup, ${big.link} characters compressed, ${big.old} as #rle=`);

  // Drawing big boards: a fitted 4096 x 4096 soup playing one generation a frame.
  for (const side of [4096, 8192]) {
    const got = await T(page, async (s) => {
      window.tessarwick.soup(s, s, 0.5, 9);
      window.tessarwick.fit();
      window.tessarwick.setSpeed("1");
      window.tessarwick.stats();
      const started = performance.now();
      const g = window.tessarwick.generation();
      window.tessarwick.play(true);
      await new Promise((done) => { const wait = () => (window.tessarwick.generation() - g >= 60 ? done() : requestAnimationFrame(wait)); wait(); });
      window.tessarwick.play(false);
      const ms = performance.now() - started;
      const stats = window.tessarwick.stats();
      return { fps: stats.frames * 1000 / ms, draw: stats.drawMs / stats.drawn, step: stats.stepMs / stats.frames,
               scale: window.tessarwick.view().scale };
    }, side);
    console.log(`     drawing: ${side} x ${side} soup fitted (${got.scale.toFixed(3)} px a cell) at 1280 x 800, ` +
                `${got.fps.toFixed(1)} frames/s at 1 a frame, ${got.draw.toFixed(2)} ms drawing and ${got.step.toFixed(2)} ms stepping a frame`);
  }
  const ash = await T(page, () => {
    window.tessarwick.soup(2048, 2048, 0.5, 4);
    window.tessarwick.step(2000);
    window.tessarwick.fit();
    window.tessarwick.fit();
    const canvas = document.getElementById("view");
    const pixels = window.tessarwick.cells(window.tessarwick.view().x, window.tessarwick.view().y,
                                           1 / window.tessarwick.view().scale, canvas.width, canvas.height);
    return { population: window.tessarwick.population(), lit: pixels.filter((p) => p === 1).length };
  });
  console.log(`     drawing: a 2048 x 2048 soup's ash at generation 2000, ${ash.population} live cells, fitted lights ${ash.lit} pixels`);
  check(ash.lit > 0, "an ash fitted lights pixels");

  // Speed, as the page measures it, beside the native program on one thread
  // forced to the 128-bit vectors (TESSARWICK_KERNELS=portable): a busy
  // 1024 x 1024 soup (seed 7) and its ash (the soup at generation 4000, as
  // run writes it, run on for 100000 generations), the best of three each.
  // Printed, not checked: a loaded machine would fail any bound.
  run("--soup", "0.5", "--size", "1024x1024", "--seed", "7", "--gens", "4000", "--threads", "1", "--out", "ash4000.rle", "--quiet");
  const native_rate = (...options) => {
    const out = execFileSync(program, ["run", ...options, "--threads", "1"],
                             { cwd: work, stdio: ["ignore", "pipe", "ignore"], env: { ...process.env, TESSARWICK_KERNELS: "portable" } }).toString();
    return Number(/\(([0-9]+) generations\/s\)/.exec(out)[1]);
  };
  for (const [what, from, gens, native_options] of [
    ["busy, generations 0 to 1000", 0, 1000, ["--soup", "0.5", "--size", "1024x1024", "--seed", "7", "--gens", "1000"]],
    ["its ash, generations 4000 to 104000", 4000, 100000, ["ash4000.rle", "--gens", "100000"]]]) {
    let page_best = 0;
    let native_best = 0;
    for (let round = 0; round < 3; ++round) {
      page_best = Math.max(page_best, await T(page, ([g, f]) => window.tessarwick.speed(1024, 1024, g, f), [gens, from]));
      native_best = Math.max(native_best, native_rate(...native_options));
    }
    console.log(`     speed: 1024 x 1024 soup ${what}: ${Math.round(page_best)} generations/s in the page, ` +
                `${Math.round(native_best)} native on 128-bit vectors (native / page ${(native_best / page_best).toFixed(2)})`);
  }
  // The page's cells are the native program's, busy and settled (the
  // whole-box and the tile kernels of the page's own build).
  for (const gens of [300, 4000]) {
    const native = execFileSync(program, ["run", "--soup", "0.5", "--size", "1024x1024", "--seed", "7", "--gens", String(gens), "--out", "-", "--quiet"],
                                { cwd: work }).toString();
    const got = await T(page, (g) => { window.tessarwick.soup(1024, 1024, 0.5, 7); window.tessarwick.step(g); return window.tessarwick.rle(); }, gens);
    check(got === native, `a 1024 x 1024 soup at generation ${gens} is run's, cell for cell`);
  }
  if (screenshot) {
    await fields("", "", GUN);
    await page.click("#load");
    await T(page, () => {
      if (document.documentElement.dataset.theme !== "dark") document.getElementById("theme").click();
      window.tessarwick.step(120);
      window.tessarwick.fit();
      window.tessarwick.fit();
    });
    await page.mouse.move(0, 0);
    await page.screenshot({ path: screenshot });
  }
  check(desktop.errors.length === 0, `no error in the page's console${desktop.errors.length ? ": " + desktop.errors.join("; ") : ""}`);
  await desktop.context.close();

  // A phone: a finger pans, two pinch round their midpoint, a tap does not
  // draw, draw mode does; the page itself is not zoomed; the header is small.
  const phone = await open_page({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, deviceScaleFactor: 1 });
  const touch = await phone.context.newCDPSession(phone.page);
  const send = (type, points) => touch.send("Input.dispatchTouchEvent", { type, touchPoints: points.map(([x, y], id) => ({ x, y, id })) });
  const gesture = async (paths, steps = 6) => {
    await send("touchStart", paths.map((p) => p[0]));
    for (let i = 1; i <= steps; ++i) {
      await send("touchMove", paths.map(([[x0, y0], [x1, y1]]) => [x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps]));
    }
    await send("touchEnd", []);
  };
  await T(phone.page, (t) => window.tessarwick.load(t), GUN);
  const canvas = await phone.page.locator("#view").boundingBox();
  const cx = canvas.x + canvas.width / 2;
  const cy = canvas.y + canvas.height / 2;
  const before = await T(phone.page, () => ({ view: window.tessarwick.view(), rle: window.tessarwick.rle() }));
  await gesture([[[cx, cy], [cx - 100, cy + 60]]]);
  const panned = await T(phone.page, () => ({ view: window.tessarwick.view(), rle: window.tessarwick.rle() }));
  const moved = [(panned.view.x - before.view.x) * before.view.scale, (panned.view.y - before.view.y) * before.view.scale];
  check(Math.abs(moved[0] - 100) < 2 && Math.abs(moved[1] + 60) < 2 && panned.rle === before.rle,
        `a swipe pans the board by the finger's way (${moved.map((m) => m.toFixed(1))}) and leaves the cells`);
  await send("touchStart", [[cx + 20, cy + 20]]);
  await send("touchEnd", []);
  check((await T(phone.page, () => window.tessarwick.rle())) === before.rle, "a tap does not draw");
  const cell = (v, x, y) => [Math.floor(v.x + (x - canvas.x) / v.scale), Math.floor(v.y + (y - canvas.y) / v.scale)];
  const pinch0 = await T(phone.page, () => window.tessarwick.view());
  const under = cell(pinch0, cx, cy);
  await gesture([[[cx - 40, cy], [cx - 100, cy]], [[cx + 40, cy], [cx + 100, cy]]]);
  const pinch1 = await T(phone.page, () => ({ view: window.tessarwick.view(), page: window.visualViewport.scale }));
  const ratio = pinch1.view.scale / pinch0.scale;
  const still = cell(pinch1.view, cx, cy);
  check(Math.abs(ratio - 2.5) < 0.05 && still[0] === under[0] && still[1] === under[1] && pinch1.page === 1,
        `a pinch zooms the board ${ratio.toFixed(2)} times round its midpoint, the page not at all (scale ${pinch1.page})`);
  await T(phone.page, () => { window.tessarwick.clear(); window.tessarwick.drawMode(true); });
  const v = await T(phone.page, () => window.tessarwick.view());
  const spot = (x, y) => [canvas.x + (x + 0.5 - v.x) * v.scale, canvas.y + (y + 0.5 - v.y) * v.scale];
  const [sx, sy] = cell(v, cx, cy);
  await gesture([[spot(sx - 5, sy), spot(sx + 5, sy)]], 1);
  check((await T(phone.page, () => window.tessarwick.population())) === 11, "in draw mode a finger draws (11 cells, no gaps)");
  const header = await T(phone.page, () => document.querySelector("header").offsetHeight);
  check(header <= 80, `the phone's header is ${header} px of 844`);
  if (screenshot) {
    await T(phone.page, (t) => { window.tessarwick.drawMode(false); window.tessarwick.load(t); window.tessarwick.step(120); window.tessarwick.fit(); window.tessarwick.fit(); }, GUN);
    await phone.page.screenshot({ path: screenshot.replace(/\.png$/, "-phone.png") });
  }
  check(phone.errors.length === 0, `no error in the phone's console${phone.errors.length ? ": " + phone.errors.join("; ") : ""}`);
  await phone.context.close();

  // Embedded views: each with its own board and rule, as run gives them.
  const embed = await browser.newContext({ viewport: { width: 1000, height: 800 } });
  const embedded = await embed.newPage();
  const embed_errors = [];
  embedded.on("pageerror", (e) => embed_errors.push(String(e)));
  await embedded.goto(address + "embed.html");
  await embedded.evaluate(() => window.tessarwickEmbedReady.then(() => true));
  writeFileSync(join(work, "glider40.rle"), GLIDER);
  const glider_native = run("glider40.rle", "--size", "40x30", "--gens", "16", "--out", "-", "--quiet");
  const replicator_native = run("replicator.rle", "--rule", "HighLife", "--gens", "16", "--out", "-", "--quiet");
  const views = await embedded.evaluate(() => window.tessarwickEmbeds.map((e) => {
    e.play(false);
    const board = e.viewer.board;
    board.backTo(0);
    board.step(16);
    return { rule: board.rule(), rle: board.rle(), error: e.error };
  }));
  check(views.length === 3 && views.every((e) => e.error === ""), "three embedded views load");
  check(views[0].rule === "B3/S23" && views[0].rle === glider_native, "the embedded glider (40 x 30) steps as run does");
  check(views[1].rule === "B36/S23" && views[1].rle === replicator_native,
        "the embedded replicator under HighLife, beside it, steps as run --rule HighLife does");
  check(embed_errors.length === 0, `no error in the embedding page's console${embed_errors.length ? ": " + embed_errors.join("; ") : ""}`);
  await embed.close();
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
console.log(`${passes} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);

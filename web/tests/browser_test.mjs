// The page in headless Chromium against the native program: patterns loaded
// and stepped give run's generation, population and RLE; play and pause,
// zoom, an exported RLE read back by run, a malformed pattern's message, and
// no error in the page's console. Serves the built page on the loopback
// address; writes only into a temporary folder.
//
//   node browser_test.mjs PAGE_FOLDER PROGRAM [SCREENSHOT.png]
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
function check(ok, what) {
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
  if (!ok) failures += 1;
}
function run(...options) {
  return execFileSync(program, ["run", ...options], { cwd: work }).toString();
}

const GLIDER = "#N Glider\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n";
const GUN = "#N Gosper glider gun\nx = 36, y = 9, rule = B3/S23\n" +
  "24bo$22bobo$12b2o6b2o12b2o$11bo3bo4b2o12b2o$2o8bo5bo3b2o$2o8bo3bob2o4b\n" +
  "obo$10bo5bo7bo$11bo3bo$12b2o!\n";

try {
  const page = await browser.newPage({ viewport: { width: 1000, height: 700 } });
  const errors = [];
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(address);
  await page.evaluate(() => window.tessarwickReady);

  for (const [name, text, generations] of [["glider", GLIDER, 40], ["gun", GUN, 300]]) {
    writeFileSync(join(work, `${name}.rle`), text);
    const native = run(`${name}.rle`, "--gens", String(generations), "--out", "-", "--quiet");
    const summary = run(`${name}.rle`, "--gens", String(generations));
    const population = Number(/population: (\d+)/.exec(summary)[1]);
    const page_result = await page.evaluate(([t, g]) => {
      const error = window.tessarwick.load(t);
      window.tessarwick.step(g);
      return { error, generation: window.tessarwick.generation(),
               population: window.tessarwick.population(), rle: window.tessarwick.rle() };
    }, [text, generations]);
    check(page_result.error === "", `${name}: loads`);
    check(page_result.generation === generations, `${name}: generation ${page_result.generation}`);
    check(page_result.population === population,
          `${name}: population ${page_result.population} (run: ${population})`);
    check(page_result.rle === native, `${name}: the RLE is run --out's`);
  }

  // Exported RLE read back by run gives the same board.
  const exported = await page.evaluate(() => window.tessarwick.rle());
  writeFileSync(join(work, "exported.rle"), exported);
  check(run("exported.rle", "--gens", "0", "--out", "-", "--quiet") === exported,
        "an exported RLE read back by run is the same board");

  // Play, then pause: the generations go on.
  const before = await page.evaluate(() => window.tessarwick.generation());
  await page.click("#play");
  await page.waitForFunction((g) => window.tessarwick.generation() > g, before, { timeout: 0 });
  await page.click("#play");
  const after = await page.evaluate(() => ({ g: window.tessarwick.generation(), p: window.tessarwick.playing() }));
  check(after.g > before && !after.p, `play then pause advances (${before} to ${after.g})`);

  // Zoom changes the view, not the board.
  const rle = await page.evaluate(() => window.tessarwick.rle());
  const scale = await page.evaluate(() => window.tessarwick.view().scale);
  await page.mouse.move(500, 400);
  await page.mouse.wheel(0, -300);
  const zoomed = await page.evaluate(() => ({ scale: window.tessarwick.view().scale, rle: window.tessarwick.rle() }));
  check(zoomed.scale > scale && zoomed.rle === rle, "the wheel zooms the view and leaves the board");

  // A malformed pattern shows run's message; the board stays.
  const bad = "x = 3, y = 3\nbo$2bo$\n3o&!\n";
  writeFileSync(join(work, "bad.rle"), bad);
  let native_error = "";
  try { run("bad.rle"); } catch (e) { native_error = e.stderr.toString(); }
  await page.fill("#text", bad);
  await page.click("#load");
  const shown = await page.textContent("#message");
  const reason = native_error.split(":").slice(-2).join(":").trim();
  check(shown.includes(":3:3:") && shown.includes(reason), `a malformed pattern says "${shown}"`);
  check(await page.evaluate(() => window.tessarwick.rle()) === rle, "and the board stays");

  // Speed, as the page measures it.
  for (const side of [100, 1000]) {
    const rate = await page.evaluate((s) => window.tessarwick.speed(s, s, s === 100 ? 20000 : 200), side);
    console.log(`     speed: ${side} x ${side} soup, ${Math.round(rate)} generations/s in the page`);
  }

  if (screenshot) {
    await page.fill("#text", GUN);
    await page.click("#load");
    await page.evaluate(() => window.tessarwick.step(120));
    await page.click("#fit");
    await page.screenshot({ path: screenshot });
  }
  check(errors.length === 0, `no error in the page's console${errors.length ? ": " + errors.join("; ") : ""}`);
} finally {
  await browser.close();
  server.close();
  rmSync(work, { recursive: true, force: true });
}
process.exit(failures === 0 ? 0 : 1);

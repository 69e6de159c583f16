// The page: loads patterns into the engine, runs and draws them, and takes
// them away as RLE or PNG. window.tessarwick is its script interface, used by
// the page's own tests.
"use strict";

const $ = (id) => document.getElementById(id);
const LIVE = 0xff80e0ff;  // ABGR in the ImageData's words
const DEAD = 0xff241e1e;

let ready;
window.tessarwickReady = new Promise((resolve) => { ready = resolve; });

TessarwickEngine().then((engine) => {
  const board = new engine.Board();
  const canvas = $("view");
  const context = canvas.getContext("2d");
  const picture = document.createElement("canvas");
  const view = { scale: 4, x: 0, y: 0 };  // pixels a cell; the board cell at the canvas's corner
  let loaded = { text: "", source: "", rule: "", w: 0, h: 0, soup: null };
  let playing = false;
  let rate = 0;  // generations a second while playing

  function message(text) { $("message").textContent = text; }
  function size() {
    const w = parseInt($("width").value, 10);
    const h = parseInt($("height").value, 10);
    return w > 0 && h > 0 ? [w, h] : [0, 0];
  }

  function load(text, source = "pattern", rule = $("rule").value.trim(), [w, h] = size()) {
    const error = board.load(text, source, rule, w, h);
    message(error);
    if (error) return error;
    loaded = { text, source, rule, w, h, soup: null };
    after_load();
    return "";
  }
  function soup(w, h, density, seed = 1, rule = $("rule").value.trim()) {
    const error = board.soup(w, h, density, seed, rule);
    message(error);
    if (error) return error;
    loaded = { soup: [w, h, density, seed, rule] };
    after_load();
    return "";
  }
  function after_load() {
    picture.width = board.width();
    picture.height = board.height();
    $("rule").placeholder = board.rule();
    fit();
  }
  function reset() {
    if (loaded.soup) soup(...loaded.soup);
    else if (loaded.text) load(loaded.text, loaded.source, loaded.rule, [loaded.w, loaded.h]);
  }
  function step(n = 1) {
    board.step(n);
    draw();
  }

  // Drawing: the cells into a picture of the board's size, then the picture
  // scaled into the view, the board's edge, and a grid when cells are large.
  function draw() {
    const w = board.width();
    const h = board.height();
    if (canvas.width !== canvas.clientWidth || canvas.height !== canvas.clientHeight) {
      canvas.width = canvas.clientWidth;
      canvas.height = canvas.clientHeight;
    }
    const cells = board.cells();
    const image = new ImageData(w, h);
    const words = new Uint32Array(image.data.buffer);
    for (let i = 0; i < cells.length; ++i) words[i] = cells[i] ? LIVE : DEAD;
    picture.getContext("2d").putImageData(image, 0, 0);
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.fillStyle = "#101014";
    context.fillRect(0, 0, canvas.width, canvas.height);
    context.imageSmoothingEnabled = false;
    const s = view.scale;
    context.setTransform(s, 0, 0, s, -view.x * s, -view.y * s);
    context.drawImage(picture, 0, 0);
    context.setTransform(1, 0, 0, 1, 0, 0);
    if (s >= 8) {
      context.strokeStyle = "rgba(255,255,255,0.08)";
      context.beginPath();
      const x0 = Math.max(0, Math.floor(view.x));
      const x1 = Math.min(w, Math.ceil(view.x + canvas.width / s));
      const y0 = Math.max(0, Math.floor(view.y));
      const y1 = Math.min(h, Math.ceil(view.y + canvas.height / s));
      for (let x = x0; x <= x1; ++x) {
        context.moveTo((x - view.x) * s, (y0 - view.y) * s);
        context.lineTo((x - view.x) * s, (y1 - view.y) * s);
      }
      for (let y = y0; y <= y1; ++y) {
        context.moveTo((x0 - view.x) * s, (y - view.y) * s);
        context.lineTo((x1 - view.x) * s, (y - view.y) * s);
      }
      context.stroke();
    }
    context.strokeStyle = "#c0a060";
    context.strokeRect(-view.x * s - 0.5, -view.y * s - 0.5, w * s + 1, h * s + 1);
    $("status").textContent = `generation ${board.generation()} · population ${board.population()}` +
      (playing && rate ? ` · ${Math.round(rate)} generations/s` : "");
  }
  function fit() {
    const w = board.width();
    const h = board.height();
    canvas.width = canvas.clientWidth;
    canvas.height = canvas.clientHeight;
    view.scale = Math.max(1 / 16, Math.min(canvas.width / w, canvas.height / h) * 0.95);
    view.x = w / 2 - canvas.width / 2 / view.scale;
    view.y = h / 2 - canvas.height / 2 / view.scale;
    draw();
  }
  function zoom(factor, px = canvas.width / 2, py = canvas.height / 2) {
    const cx = view.x + px / view.scale;
    const cy = view.y + py / view.scale;
    view.scale = Math.min(64, Math.max(1 / 16, view.scale * factor));
    view.x = cx - px / view.scale;
    view.y = cy - py / view.scale;
    draw();
  }
  function pan(dx, dy) {
    view.x -= dx / view.scale;
    view.y -= dy / view.scale;
    draw();
  }

  // Playing: the generations a frame chosen, and the rate measured.
  let last = 0;
  function frame(time) {
    if (!playing) return;
    const n = parseInt($("speed").value, 10);
    board.step(n);
    if (last) rate = 0.9 * rate + 0.1 * (n * 1000 / Math.max(1, time - last));
    last = time;
    draw();
    requestAnimationFrame(frame);
  }
  function play(on = !playing) {
    playing = on;
    $("play").textContent = playing ? "Pause" : "Play";
    last = 0;
    rate = 0;
    if (playing) requestAnimationFrame(frame);
    else draw();
  }

  function download(name, blob) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }
  // A file's text, opened with the browser's decompression when gzip.
  async function text_of(file) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    if (bytes[0] === 0x1f && bytes[1] === 0x8b) {
      const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream("gzip"));
      return await new Response(stream).text();
    }
    return new TextDecoder().decode(bytes);
  }
  async function open(file) {
    const text = await text_of(file);
    $("text").value = text.length < 100000 ? text : "";
    load(text, file.name);
  }

  $("play").onclick = () => play();
  $("step").onclick = () => { play(false); step(1); };
  $("reset").onclick = () => { play(false); reset(); };
  $("fit").onclick = fit;
  $("load").onclick = () => { play(false); load($("text").value); };
  $("file").onchange = (e) => { if (e.target.files[0]) { play(false); open(e.target.files[0]); } };
  $("soup").onclick = () => {
    play(false);
    const [w, h] = size();
    soup(w || 100, h || 100, parseFloat($("density").value) || 0.5, Math.floor(Math.random() * 2 ** 31));
  };
  $("share").onclick = () => {
    location.hash = "rle=" + encodeURIComponent(board.rle());
    navigator.clipboard?.writeText(location.href).catch(() => {});
    message("the link to this board is in the address bar");
  };
  $("copy").onclick = () => navigator.clipboard?.writeText(board.rle()).catch(() => {});
  $("download").onclick = () => download("board.rle", new Blob([board.rle()], { type: "text/plain" }));
  $("png").onclick = () => canvas.toBlob((blob) => download("view.png", blob));
  document.addEventListener("dragover", (e) => e.preventDefault());
  document.addEventListener("drop", (e) => {
    e.preventDefault();
    if (e.dataTransfer.files[0]) { play(false); open(e.dataTransfer.files[0]); }
  });

  // The view: wheel to zoom, drag to pan (right button, shift, or while
  // playing), click or drag to set and clear cells while paused.
  canvas.addEventListener("wheel", (e) => {
    e.preventDefault();
    zoom(e.deltaY < 0 ? 1.25 : 0.8, e.offsetX, e.offsetY);
  }, { passive: false });
  canvas.addEventListener("contextmenu", (e) => e.preventDefault());
  let drag = null;
  const cell_at = (e) => [Math.floor(view.x + e.offsetX / view.scale), Math.floor(view.y + e.offsetY / view.scale)];
  canvas.addEventListener("mousedown", (e) => {
    if (e.button === 2 || e.shiftKey || playing) {
      drag = { pan: true, x: e.clientX, y: e.clientY };
      return;
    }
    const [x, y] = cell_at(e);
    const live = !board.get(x, y);
    board.set(x, y, live);
    drag = { pan: false, live };
    draw();
  });
  canvas.addEventListener("mousemove", (e) => {
    if (!drag) return;
    if (drag.pan) {
      pan(e.clientX - drag.x, e.clientY - drag.y);
      drag.x = e.clientX;
      drag.y = e.clientY;
    } else {
      const [x, y] = cell_at(e);
      if (board.get(x, y) !== drag.live) { board.set(x, y, drag.live); draw(); }
    }
  });
  window.addEventListener("mouseup", () => { drag = null; });
  document.addEventListener("keydown", (e) => {
    if (e.target.tagName === "TEXTAREA" || e.target.tagName === "INPUT") return;
    const keys = {
      " ": () => play(), n: () => { play(false); step(1); }, f: fit, "+": () => zoom(1.25),
      "=": () => zoom(1.25), "-": () => zoom(0.8), ArrowLeft: () => pan(40, 0),
      ArrowRight: () => pan(-40, 0), ArrowUp: () => pan(0, 40), ArrowDown: () => pan(0, -40),
    };
    if (keys[e.key]) { e.preventDefault(); keys[e.key](); }
  });
  window.addEventListener("resize", draw);

  window.tessarwick = {
    load: (text, rule = "", w = 0, h = 0) => load(text, "pattern", rule, [w, h]),
    soup: (w, h, density, seed = 1) => soup(w, h, density, seed),
    step: (n = 1) => step(n),
    generation: () => board.generation(),
    population: () => board.population(),
    rle: () => board.rle(),
    width: () => board.width(),
    height: () => board.height(),
    view: () => ({ ...view }),
    zoom: (factor) => zoom(factor),
    play: (on) => play(on),
    playing: () => playing,
    // Generations a second of step(generations) on a w x h soup.
    speed: (w, h, generations) => {
      soup(w, h, 0.5, 7);
      const started = performance.now();
      board.step(generations);
      const seconds = (performance.now() - started) / 1000;
      draw();
      return generations / seconds;
    },
  };

  const shared = /(?:^#|&)rle=([^&]*)/.exec(location.hash);
  if (shared) {
    const text = decodeURIComponent(shared[1]);
    $("text").value = text;
    load(text, "link", "", [0, 0]);
  } else {
    load("#N Glider\nx = 3, y = 3, rule = B3/S23\nbo$2bo$3o!\n", "glider", "", [0, 0]);
    $("text").value = "";
  }
  ready();
});

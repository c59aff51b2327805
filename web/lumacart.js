// The Lumacart page: runs the core's WebAssembly module one LCD frame at a
// time, paced by the time that has passed, and takes the buttons from the
// keyboard and the on-screen pad.
import createLumacart from './lumacart-core.js';

// The LCD's frame: 154 lines of 456 cycles of the 4194304 Hz clock, 59.73 a second.
const kFrameMs = (1000 * 154 * 456) / 4194304;
// After a stall (a busy tab, a debugger) no more than this many frames are caught up.
const kMaxCatchUp = 3;
// Images larger than this are refused before they are read into memory at all.
const kReadLimit = 64 << 20;

// The joypad byte's bits, 1 = held here: A B Select Start, then the directions.
const kButtons = {
  a: 0x01, b: 0x02, select: 0x04, start: 0x08,
  right: 0x10, left: 0x20, up: 0x40, down: 0x80,
};
// Keys as in the window program, matched by the character they type.
const kKeys = {
  z: kButtons.a, x: kButtons.b, w: kButtons.select, q: kButtons.start,
  ArrowRight: kButtons.right, ArrowLeft: kButtons.left,
  ArrowUp: kButtons.up, ArrowDown: kButtons.down,
};

const canvas = document.getElementById('screen');
const context = canvas.getContext('2d');
const statusLine = document.getElementById('status');
const message = document.getElementById('message');
const openInput = document.getElementById('open');
const openButton = document.getElementById('open-button');
const pauseButton = document.getElementById('pause');
const resetButton = document.getElementById('reset');
const pad = document.getElementById('pad');
const dropZone = document.body;

let core = null;          // the module, once it runs
let image = null;         // the running cartridge's bytes and name, for Reset
let paused = false;
let frameRequest = 0;     // the pending requestAnimationFrame, 0 when none
let lastTime = null;      // the previous animation frame's time, null after a pause
let due = 0;              // LCD frames owed to the time that has passed
let rateFrames = 0;       // frames run since rateStart, for the status line
let rateStart = 0;
let rate = 0;             // frames a second over the last few seconds
const rateWindows = [];   // frames and milliseconds of each of the last few seconds
const work = { frames: 0, ms: 0 };  // emulation and drawing, since the cartridge started
let keyHeld = 0;          // buttons the keyboard holds
const pointers = new Map();  // pointer id -> the button it holds, 0 for none
let heldNow = -1;         // buttons as last given to the core

// The module stopped (a trap, memory exhausted): say so and run nothing more.
function fail(error) {
  core = null;
  image = null;
  if (frameRequest) cancelAnimationFrame(frameRequest);
  frameRequest = 0;
  pauseButton.disabled = resetButton.disabled = true;
  statusLine.textContent = 'Stopped';
  showMessage(`The emulator stopped: ${(error && error.message) || error}`);
}

function showMessage(text) {
  message.textContent = text;
  message.hidden = text === '';
  fitCanvas();
}

function showStatus() {
  if (!core) return;
  if (!image) {
    statusLine.textContent = 'No cartridge';
    return;
  }
  const title = core.UTF8ToString(core._lumacart_title()).trim() || image.name;
  const state = paused ? 'paused' : `${rate.toFixed(1)} fps`;
  const perFrame = work.frames ? ` · ${(work.ms / work.frames).toFixed(2)} ms a frame` : '';
  statusLine.textContent = `${title} · ${state}${perFrame}`;
}

// The canvas fills what the page leaves of the viewport, by a whole factor of
// device pixels so that every emulated pixel is the same square of them.
function fitCanvas() {
  const ratio = window.devicePixelRatio || 1;
  const others = document.body.getBoundingClientRect().height - canvas.getBoundingClientRect().height;
  const width = document.documentElement.clientWidth - 32;
  const height = window.innerHeight - others;
  const factor = Math.max(1, Math.floor(Math.min((width * ratio) / 160, (height * ratio) / 144)));
  canvas.style.width = `${(160 * factor) / ratio}px`;
  canvas.style.height = `${(144 * factor) / ratio}px`;
}

function draw() {
  const pixels = new Uint8ClampedArray(core.HEAPU8.buffer, core._lumacart_frame(), 160 * 144 * 4);
  context.putImageData(new ImageData(pixels, 160, 144), 0, 0);
}

function clearScreen() {
  context.clearRect(0, 0, canvas.width, canvas.height);
}

// Runs count LCD frames and draws the last; the time it takes is the page's
// emulation work.
function runFrames(count) {
  const start = performance.now();
  let finished = false;
  for (let i = 0; i < count; ++i) finished = core._lumacart_run_frame() !== 0 || finished;
  if (finished) draw();
  work.ms += performance.now() - start;
  work.frames += count;
  rateFrames += count;
}

function tick(now) {
  frameRequest = requestAnimationFrame(tick);
  try {
    pace(now);
  } catch (error) {
    fail(error);
  }
}

function pace(now) {
  if (lastTime === null) {
    lastTime = now;
    rateStart = now;
    rateFrames = 0;
    rateWindows.length = 0;
    due = 1;
  } else {
    due = Math.min(due + (now - lastTime) / kFrameMs, kMaxCatchUp);
    lastTime = now;
  }
  const count = Math.floor(due);
  due -= count;
  if (count > 0) runFrames(count);
  if (now - rateStart >= 1000) {
    // Whole frames in one second read 59 or 60; four seconds show the 59.7.
    rateWindows.push({ frames: rateFrames, ms: now - rateStart });
    if (rateWindows.length > 4) rateWindows.shift();
    const sum = (key) => rateWindows.reduce((total, w) => total + w[key], 0);
    rate = (sum('frames') * 1000) / sum('ms');
    rateStart = now;
    rateFrames = 0;
    showStatus();
  }
}

// Runs while a cartridge is loaded, the page is not paused and the tab is shown.
function schedule() {
  const run = core && image && !paused && document.visibilityState === 'visible';
  if (run && !frameRequest) {
    lastTime = null;
    frameRequest = requestAnimationFrame(tick);
  } else if (!run && frameRequest) {
    cancelAnimationFrame(frameRequest);
    frameRequest = 0;
  }
  pauseButton.disabled = !core || !image;
  resetButton.disabled = !core || !image;
  pauseButton.textContent = paused ? 'Resume' : 'Pause';
  showStatus();
}

function applyButtons() {
  let held = keyHeld;
  for (const mask of pointers.values()) held |= mask;
  for (const button of pad.querySelectorAll('[data-button]'))
    button.classList.toggle('held', (held & kButtons[button.dataset.button]) !== 0);
  if (!core || held === heldNow) return;
  heldNow = held;
  core._lumacart_set_buttons(held);
}

// Starts bytes as the cartridge called name; returns why it was refused, '' when it runs.
function start(bytes, name) {
  try {
    return startImage(bytes, name);
  } catch (error) {
    fail(error);
    return message.textContent;
  }
}

function startImage(bytes, name) {
  const data = core._malloc(Math.max(bytes.length, 1));
  const nameBytes = new TextEncoder().encode(`${name}\0`);
  const namePointer = core._malloc(nameBytes.length);
  if (!data || !namePointer) {
    core._free(data);
    core._free(namePointer);
    const reason = `${name}: not enough memory for an image of ${bytes.length} bytes`;
    showMessage(reason);
    return reason;
  }
  core.HEAPU8.set(bytes, data);
  core.HEAPU8.set(nameBytes, namePointer);
  const reason = core.UTF8ToString(core._lumacart_load(data, bytes.length, namePointer));
  core._free(data);
  core._free(namePointer);
  if (reason === '') {
    image = { bytes, name };
    heldNow = -1;  // the machine starts with no button down
    applyButtons();
    work.frames = 0;
    work.ms = 0;
    rate = 0;
  } else if (!core._lumacart_loaded()) {
    image = null;
  }
  if (image) draw();
  else clearScreen();
  showMessage(reason);
  schedule();
  return reason;
}

async function open(file) {
  const max = core._lumacart_max_image_size();
  if (file.size > kReadLimit) {
    showMessage(`${file.name}: image of ${file.size} bytes is larger than any cartridge (at most ${max})`);
    return;
  }
  let bytes;
  try {
    bytes = new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    showMessage(`${file.name}: cannot be read: ${error.message}`);
    return;
  }
  if (core) start(bytes, file.name);
}

async function startDemo() {
  try {
    const response = await fetch('demo.gb');
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (core) start(bytes, 'demo.gb');
  } catch (error) {
    showMessage(`The demo cartridge could not be fetched: ${error.message}`);
    schedule();
  }
}

function keyMask(event) {
  return kKeys[event.key.length === 1 ? event.key.toLowerCase() : event.key] || 0;
}

window.addEventListener('keydown', (event) => {
  const mask = keyMask(event);
  // The browser keeps its own shortcuts (Ctrl+W and the like).
  if (!mask || event.ctrlKey || event.metaKey || event.altKey) return;
  event.preventDefault();
  // Every press the keyboard sends requests the joypad interrupt, repeats too.
  if (event.repeat && (keyHeld & mask)) {
    if (core) core._lumacart_repeat_press();
    return;
  }
  keyHeld |= mask;
  applyButtons();
});

window.addEventListener('keyup', (event) => {
  const mask = keyMask(event);
  if (!mask) return;
  event.preventDefault();
  keyHeld &= ~mask;
  applyButtons();
});

// Keys released while the page has no focus never reach it.
window.addEventListener('blur', () => {
  keyHeld = 0;
  pointers.clear();
  applyButtons();
});

// Each pointer (a finger, the mouse) holds the button under it, so a thumb can
// slide from one direction to the next and several fingers hold several buttons.
function buttonAt(x, y) {
  const element = document.elementFromPoint(x, y);
  const button = element && element.closest('#pad [data-button]');
  return button ? kButtons[button.dataset.button] : 0;
}

pad.addEventListener('pointerdown', (event) => {
  if (event.pointerType === 'mouse' && event.button !== 0) return;
  event.preventDefault();
  pointers.set(event.pointerId, buttonAt(event.clientX, event.clientY));
  applyButtons();
});

window.addEventListener('pointermove', (event) => {
  if (!pointers.has(event.pointerId)) return;
  pointers.set(event.pointerId, buttonAt(event.clientX, event.clientY));
  applyButtons();
});

for (const type of ['pointerup', 'pointercancel']) {
  window.addEventListener(type, (event) => {
    if (pointers.delete(event.pointerId)) applyButtons();
  });
}

pad.addEventListener('contextmenu', (event) => event.preventDefault());

openButton.addEventListener('click', () => openInput.click());
openInput.addEventListener('change', () => {
  const file = openInput.files[0];
  openInput.value = '';
  if (file && core) open(file);
});

pauseButton.addEventListener('click', () => {
  paused = !paused;
  schedule();
});

resetButton.addEventListener('click', () => {
  if (image) start(image.bytes, image.name);
});

// Anywhere on the page, so that a file dropped beside the content is not opened by the browser.
window.addEventListener('dragover', (event) => {
  event.preventDefault();
  event.dataTransfer.dropEffect = 'copy';
  dropZone.classList.add('dropping');
});
window.addEventListener('dragleave', (event) => {
  if (!event.relatedTarget) dropZone.classList.remove('dropping');
});
window.addEventListener('drop', (event) => {
  event.preventDefault();
  dropZone.classList.remove('dropping');
  const file = event.dataTransfer.files[0];
  if (!core) return;
  if (file) open(file);
  else showMessage('Nothing to open: drop a cartridge image file (.gb)');
});

document.addEventListener('visibilitychange', schedule);
window.addEventListener('resize', fitCanvas);

// What the page's tests and benchmarks read and drive: frames are stepped by
// hand while the page is paused.
window.lumacart = {
  ready: null,
  pause() { paused = true; schedule(); },
  resume() { paused = false; schedule(); },
  reset() { return image ? start(image.bytes, image.name) : 'no cartridge'; },
  step(count) { if (core && image) runFrames(count); },
  frame() {
    return Array.from(core.HEAPU8.subarray(core._lumacart_frame(),
                                           core._lumacart_frame() + 160 * 144 * 4));
  },
  cycles() { return core._lumacart_cycles(); },
  lcdFrames() { return core._lumacart_lcd_frames(); },
  loaded() { return core._lumacart_loaded() !== 0; },
  title() { return core.UTF8ToString(core._lumacart_title()); },
  work() { return { ...work }; },
};

fitCanvas();
window.lumacart.ready = (async () => {
  try {
    core = await createLumacart();
  } catch (error) {
    statusLine.textContent = 'Not running';
    showMessage(`The emulator could not start: ${error.message || error}`);
    return;
  }
  document.getElementById('version').textContent = core.UTF8ToString(core._lumacart_version());
  statusLine.textContent = 'Loading the demo cartridge…';
  await startDemo();
  fitCanvas();
})();

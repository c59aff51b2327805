// The Lumacart page: runs the core's WebAssembly module one LCD frame at a
// time, paced by the time that has passed, and takes the buttons from the
// keyboard, the on-screen pad and gamepads. Save states live in slots in the
// browser's IndexedDB, keyed by the image's hash, and so does a battery's
// save file, written soon after the game writes its RAM and when the page is
// hidden; the hardware setting lives in localStorage.
import createLumacart from './lumacart-core.js';
import { PageSound, kSoundRate } from './audio.js';

// The LCD's frame in milliseconds (about 16.74), as the module gives it.
let frameMs = 0;
// After a stall (a busy tab, a debugger) no more than this many frames are caught up.
const kMaxCatchUp = 3;
// Images larger than this are refused before they are read into memory at all.
const kReadLimit = 64 << 20;
// Fast-forward runs this many LCD frames for each one that time asks for.
const kFastForward = 4;
const kSlots = 4;
const kHardwareKey = 'lumacart.hardware';
// A battery's RAM is written this long after the game first changes it.
const kBatteryDelayMs = 1000;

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
// Not a joypad button: the pad's fast-forward, held like one.
const kFast = 0x100;
// The standard gamepad mapping: buttons by position (A on the right, B below),
// Back and Start, the d-pad, and the right shoulder and trigger to fast-forward.
const kGamepadButtons = [
  [1, kButtons.a], [0, kButtons.b], [8, kButtons.select], [9, kButtons.start],
  [12, kButtons.up], [13, kButtons.down], [14, kButtons.left], [15, kButtons.right],
  [5, kFast], [7, kFast],
];
const kStickThreshold = 0.5;

const canvas = document.getElementById('screen');
const context = canvas.getContext('2d');
const statusLine = document.getElementById('status');
const message = document.getElementById('message');
const openInput = document.getElementById('open');
const openButton = document.getElementById('open-button');
const pauseButton = document.getElementById('pause');
const resetButton = document.getElementById('reset');
const fullscreenButton = document.getElementById('fullscreen');
const pad = document.getElementById('pad');
const screenCell = document.querySelector('.screen');
const savesPanel = document.getElementById('saves');
const savesButton = document.getElementById('saves-button');
const slotSelect = document.getElementById('slot');
const slotInfo = document.getElementById('slot-info');
const stateFile = document.getElementById('state-file');
const hardwareSelect = document.getElementById('hardware');
const batteryInfo = document.getElementById('battery-info');
const batteryExport = document.getElementById('battery-export');
const batteryImport = document.getElementById('battery-import');
const batteryFile = document.getElementById('battery-file');
const dropZone = document.body;

let core = null;          // the module, once it runs
let image = null;         // the running cartridge's bytes, name and hash, for Reset and saves
let openTicket = 0;       // counts the images asked for: only the last one asked for starts
let ramWritesSeen = 0;    // the core's count of battery RAM writes when last looked at
let batteryTimer = 0;     // the pending battery write, 0 when none
let paused = false;
let frameRequest = 0;     // the pending requestAnimationFrame, 0 when none
let lastTime = null;      // the previous animation frame's time, null after a pause
let due = 0;              // LCD frames owed to the time that has passed
let rateFrames = 0;       // frames run since rateStart, for the status line
let rateStart = 0;
let rate = 0;             // frames a second over the last few seconds
const rateWindows = [];   // frames and milliseconds of each of the last few seconds
const work = { frames: 0, ms: 0 };  // emulation and drawing, since the cartridge started
let keyHeld = 0;          // buttons the keyboard holds (kFast for Space)
let gamepadHeld = 0;      // buttons the gamepads hold
const pointers = new Map();  // pointer id -> the button it holds, 0 for none
let heldNow = -1;         // buttons as last given to the core
let fast = false;         // fast-forward is held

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
  const state = paused ? 'paused' : `${rate.toFixed(1)} fps${fast ? ' »' : ''}`;
  const perFrame = work.frames ? ` · ${(work.ms / work.frames).toFixed(2)} ms a frame` : '';
  statusLine.textContent = `${title} · ${state}${perFrame}`;
}

// The canvas fills the cell the layout leaves it, by a whole factor of device
// pixels so that every emulated pixel is the same square of them.
function fitCanvas() {
  const ratio = window.devicePixelRatio || 1;
  const cell = screenCell.getBoundingClientRect();
  const bezel = 12;
  const width = cell.width - bezel;
  const height = cell.height - bezel;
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
  for (let i = 0; i < count; ++i) {
    finished = core._lumacart_run_frame() !== 0 || finished;
    sound.take(core);
  }
  if (finished) draw();
  noticeBatteryWrites();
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
  pollGamepads();
  const speed = fast ? kFastForward : 1;
  if (lastTime === null) {
    lastTime = now;
    rateStart = now;
    rateFrames = 0;
    rateWindows.length = 0;
    due = 1;
  } else {
    due = Math.min(due + ((now - lastTime) / frameMs) * speed, kMaxCatchUp * speed);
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
  let held = keyHeld | gamepadHeld;
  for (const mask of pointers.values()) held |= mask;
  for (const button of pad.querySelectorAll('[data-button]'))
    button.classList.toggle('held', (held & buttonMask(button.dataset.button)) !== 0);
  if (fast !== ((held & kFast) !== 0)) {
    fast = !fast;
    showStatus();
  }
  held &= 0xFF;
  if (!core || held === heldNow) return;
  heldNow = held;
  core._lumacart_set_buttons(held);
}

function buttonMask(name) {
  return name === 'fast' ? kFast : kButtons[name];
}

// Gamepads are read once an animation frame; only the standard mapping is known.
function pollGamepads() {
  if (!navigator.getGamepads) return;
  let held = 0;
  for (const gamepad of navigator.getGamepads()) {
    if (!gamepad || !gamepad.connected || gamepad.mapping !== 'standard') continue;
    for (const [index, mask] of kGamepadButtons)
      if (gamepad.buttons[index] && gamepad.buttons[index].pressed) held |= mask;
    const [x = 0, y = 0] = gamepad.axes;
    if (x > kStickThreshold) held |= kButtons.right;
    if (x < -kStickThreshold) held |= kButtons.left;
    if (y > kStickThreshold) held |= kButtons.down;
    if (y < -kStickThreshold) held |= kButtons.up;
  }
  if (held !== gamepadHeld) {
    gamepadHeld = held;
    applyButtons();
  }
}

// Starts bytes as the cartridge called name (hash: its key for saves);
// returns why it was refused, '' when it runs.
function start(bytes, name, hash, saved = null) {
  try {
    return startImage(bytes, name, hash, saved);
  } catch (error) {
    fail(error);
    return message.textContent;
  }
}

// Copies bytes into the module's memory for call(pointer, size); the copy is
// freed after it. Returns call's result, or null when memory is short.
function withCopy(bytes, call) {
  const data = core._malloc(Math.max(bytes.length, 1));
  if (!data) return null;
  try {
    core.HEAPU8.set(bytes, data);
    return call(data, bytes.length);
  } finally {
    core._free(data);
  }
}

// saved: the battery's save file kept for this image, if any.
function startImage(bytes, name, hash, saved = null) {
  // A reset or a new setting switches the same cartridge off and on: its
  // battery keeps the RAM. Any other image: what this one holds is stored first.
  const kept = image && image.hash === hash ? saveFileNow() : null;
  flushBattery();
  core._lumacart_set_hardware(hardwareSelect.value === 'basic' ? 0 : 1);
  const nameBytes = new TextEncoder().encode(`${name}\0`);
  const reason = withCopy(nameBytes, (namePointer) =>
    withCopy(bytes, (data, size) => core.UTF8ToString(core._lumacart_load(data, size, namePointer))));
  if (reason === null) {
    const text = `${name}: not enough memory for an image of ${bytes.length} bytes`;
    showMessage(text);
    return text;
  }
  if (reason === '') {
    image = { bytes, name, hash };
    restoreBattery(kept || (saved && saved.bytes), kept ? null : saved);
    ramWritesSeen = core._lumacart_ram_writes();
    heldNow = -1;  // the machine starts with no button down
    applyButtons();
    work.frames = 0;
    work.ms = 0;
    rate = 0;
    showSlot();
  } else if (!core._lumacart_loaded()) {
    image = null;
  }
  if (image) draw();
  else clearScreen();
  showMessage(reason || (image && image.note) || '');
  showBattery();
  schedule();
  return reason;
}

// The image's key for its saves: SHA-256 where the page is a secure context,
// otherwise FNV-1a twice over (crypto.subtle exists only there).
async function imageHash(bytes) {
  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
  if (window.crypto && crypto.subtle) return `sha256:${hex(await crypto.subtle.digest('SHA-256', bytes))}`;
  let a = 0x811c9dc5;
  let b = 0x01000193;
  for (let i = 0; i < bytes.length; ++i) {
    a = Math.imul(a ^ bytes[i], 0x01000193);
    b = Math.imul(b ^ bytes[i], 0x01000193) ^ (b >>> 15);
  }
  return `fnv:${bytes.length}:${(a >>> 0).toString(16)}${(b >>> 0).toString(16)}`;
}

// Starts bytes unless another image was asked for since ticket was taken.
async function launch(bytes, name, ticket) {
  const hash = await imageHash(bytes);
  let saved = null;
  let note = '';
  try {
    saved = await storeRequest('saves', 'readonly', (s) => s.get(hash));
  } catch (error) {
    note = `Battery saves cannot be kept here: ${error.message}`;
  }
  if (ticket !== openTicket || !core) return;
  start(bytes, name, hash, saved);
  if (note && image && image.hash === hash && core._lumacart_has_battery()) showMessage(note);
}

// A chosen file's bytes, or null once why it can't be read is shown (unless
// stillWanted says the choice has been overtaken by a later one).
async function chosenBytes(file, stillWanted = () => true) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    if (stillWanted()) showMessage(`${file.name}: cannot be read: ${error.message}`);
    return null;
  }
}

async function open(file) {
  const ticket = ++openTicket;
  const max = core._lumacart_max_image_size();
  if (file.size > kReadLimit) {
    showMessage(`${file.name}: image of ${file.size} bytes is larger than any cartridge (at most ${max})`);
    return;
  }
  const bytes = await chosenBytes(file, () => ticket === openTicket);
  if (bytes && ticket === openTicket) await launch(bytes, file.name, ticket);
}

async function startDemo() {
  const ticket = ++openTicket;
  try {
    const response = await fetch('demo.gb');
    if (!response.ok) throw new Error(`${response.status} ${response.statusText}`.trim());
    const bytes = new Uint8Array(await response.arrayBuffer());
    if (ticket === openTicket) await launch(bytes, 'demo.gb', ticket);
  } catch (error) {
    if (ticket !== openTicket) return;
    showMessage(`The demo cartridge could not be fetched: ${error.message}`);
    schedule();
  }
}

// The browser's store of save states: one database, slots keyed by the
// image's hash and the slot's number.
let database = null;
function openDatabase() {
  if (!database) {
    database = new Promise((resolve, reject) => {
      if (!window.indexedDB) throw new Error('this browser keeps no data for the page (no IndexedDB)');
      const request = indexedDB.open('lumacart', 1);
      request.onupgradeneeded = () => {
        request.result.createObjectStore('states');
        request.result.createObjectStore('saves');
      };
      request.onsuccess = () => resolve(request.result);
      request.onerror = () => reject(request.error);
      request.onblocked = () => reject(new Error('the saves are held open by another tab of an older page'));
    });
    database.catch(() => { database = null; });
  }
  return database;
}

async function storeRequest(store, mode, make) {
  const db = await openDatabase();
  return new Promise((resolve, reject) => {
    const transaction = db.transaction(store, mode);
    const request = make(transaction.objectStore(store));
    transaction.oncomplete = () => resolve(request.result);
    transaction.onerror = () => reject(transaction.error || request.error);
    transaction.onabort = () => reject(transaction.error || new Error('the browser refused to store it'));
  });
}

const slotKey = (hash, slot) => `${hash}/${slot}`;
const readSlot = (hash, slot) => storeRequest('states', 'readonly', (s) => s.get(slotKey(hash, slot)));
const writeSlot = (hash, slot, record) =>
  storeRequest('states', 'readwrite', (s) => s.put(record, slotKey(hash, slot)));

// The running machine's state, or null when no cartridge runs.
function currentState() {
  if (!core || !image) return null;
  const size = core._lumacart_state_size();
  const out = core._malloc(size);
  if (!out) return null;
  try {
    return core._lumacart_save_state(out) ? core.HEAPU8.slice(out, out + size) : null;
  } finally {
    core._free(out);
  }
}

// Restores a state; returns why it was refused ('' when it runs from it).
function restoreState(bytes) {
  const reason = withCopy(bytes, (data, size) => core.UTF8ToString(core._lumacart_load_state(data, size)));
  if (reason === null) return 'not enough memory to read the state';
  if (reason === '') {
    heldNow = -1;
    applyButtons();
    draw();
  }
  return reason;
}

const slotNumber = () => Number(slotSelect.value);
const fileTitle = () => (image ? (core.UTF8ToString(core._lumacart_title()).trim() || image.name) : 'lumacart');

let slotShown = 0;  // the latest showSlot call: an earlier one's late answer is dropped

async function showSlot() {
  const call = ++slotShown;
  if (!image) {
    slotInfo.textContent = 'No cartridge runs.';
    return;
  }
  const hash = image.hash;
  const slot = slotNumber();
  let text;
  try {
    const record = await readSlot(hash, slot);
    text = record ? `Slot ${slot}: saved ${new Date(record.time).toLocaleString()}` : `Slot ${slot}: empty`;
  } catch (error) {
    text = `The save states cannot be kept: ${error.message}`;
  }
  if (call === slotShown && image && image.hash === hash && slotNumber() === slot)
    slotInfo.textContent = text;
}

async function saveToSlot() {
  const state = currentState();
  if (!state) return showMessage('No cartridge runs: there is nothing to save');
  const slot = slotNumber();
  try {
    await writeSlot(image.hash, slot, { state, title: fileTitle(), time: Date.now() });
    showMessage('');
  } catch (error) {
    showMessage(`The state could not be saved in slot ${slot}: ${error.message}`);
  }
  await showSlot();
}

// The slot's record for the running cartridge, or null with the reason shown.
async function slotRecord(slot) {
  if (!image) {
    showMessage('No cartridge runs');
    return null;
  }
  try {
    const record = await readSlot(image.hash, slot);
    if (!record) showMessage(`Slot ${slot} is empty for this cartridge`);
    return record || null;
  } catch (error) {
    showMessage(`The save states cannot be read: ${error.message}`);
    return null;
  }
}

async function loadFromSlot() {
  const slot = slotNumber();
  const record = await slotRecord(slot);
  if (!record) return;
  const reason = restoreState(record.state);
  showMessage(reason && `Slot ${slot}: ${reason}`);
}

function download(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

async function downloadSlot() {
  const slot = slotNumber();
  const record = await slotRecord(slot);
  if (record) download(record.state, `${fileTitle().replace(/[^\w.-]+/g, '_')}-${slot}.state`);
}

// An uploaded state runs at once and takes the slot's place.
async function uploadState(file) {
  if (!image) return showMessage('No cartridge runs: open its cartridge before its state');
  const slot = slotNumber();
  const bytes = await chosenBytes(file);
  if (!bytes) return;
  const reason = restoreState(bytes);
  if (reason) return showMessage(`${file.name}: ${reason}`);
  showMessage('');
  try {
    await writeSlot(image.hash, slot, { state: bytes, title: fileTitle(), time: Date.now() });
  } catch (error) {
    showMessage(`${file.name} runs, but could not be kept in slot ${slot}: ${error.message}`);
  }
  await showSlot();
}

const nowSeconds = () => Math.floor(Date.now() / 1000);

// The running cartridge's battery save file now, null without a battery.
function saveFileNow() {
  if (!core || !image || !core._lumacart_has_battery()) return null;
  const data = core._lumacart_save_file(nowSeconds());
  return core.HEAPU8.slice(data, data + core._lumacart_save_file_size());
}

// Puts bytes into the battery (clock moved on by the time since they were
// written); returns the core's refusal, '' when they are in.
function loadSaveFile(bytes) {
  const reason = withCopy(bytes, (data, size) =>
    core.UTF8ToString(core._lumacart_load_save_file(data, size, nowSeconds())));
  return reason === null ? 'not enough memory to read it' : reason;
}

// After a start: the RAM the battery kept. A stored save (record) that the
// core refuses is moved aside under its own key, never written over, and the
// game starts with fresh RAM; image.note says so.
function restoreBattery(bytes, record) {
  if (!bytes || !core._lumacart_has_battery()) return;
  const reason = loadSaveFile(bytes);
  if (!reason || !record) return;
  const hash = image.hash;
  image.note = `The battery save kept for this cartridge was refused (${reason}): ` +
    'the game starts with fresh RAM, and the refused save is kept aside';
  storeRequest('saves', 'readwrite', (s) => s.put(record, `${hash}#refused-${record.time}`))
    .catch(() => {});
}

function noticeBatteryWrites() {
  const writes = core._lumacart_ram_writes();
  if (writes === ramWritesSeen) return;
  ramWritesSeen = writes;
  if (!batteryTimer && core._lumacart_has_battery())
    batteryTimer = setTimeout(flushBattery, kBatteryDelayMs);
}

// Stores the battery's RAM now if the game changed it since the last store.
function flushBattery() {
  if (batteryTimer) storeBatteryNow();
}

function storeBatteryNow() {
  clearTimeout(batteryTimer);
  batteryTimer = 0;
  storeBattery();
}

async function storeBattery() {
  const bytes = saveFileNow();
  if (!bytes) return;
  const hash = image.hash;
  try {
    await storeRequest('saves', 'readwrite', (s) => s.put({ bytes, time: Date.now() }, hash));
  } catch (error) {
    showMessage(`The battery save could not be stored: ${error.message}`);
  }
  if (image && image.hash === hash) showBattery();
}

let batteryShown = 0;  // the latest showBattery call: an earlier one's late answer is dropped

async function showBattery() {
  const call = ++batteryShown;
  const battery = Boolean(image && core._lumacart_has_battery());
  const reason = battery ? '' : image && hardwareSelect.value === 'basic'
    ? 'The basic hardware has no battery: there is no .sav to export or import.'
    : 'This cartridge has no battery: there is no .sav to export or import.';
  for (const button of [batteryExport, batteryImport]) {
    button.disabled = !battery;
    button.title = reason;
  }
  if (!battery) {
    batteryInfo.textContent = reason;
    return;
  }
  const hash = image.hash;
  let text;
  try {
    const record = await storeRequest('saves', 'readonly', (s) => s.get(hash));
    text = record ? `Battery: stored ${new Date(record.time).toLocaleString()}` : 'Battery: nothing stored yet';
  } catch (error) {
    text = `Battery saves cannot be kept here: ${error.message}`;
  }
  if (call === batteryShown && image && image.hash === hash) batteryInfo.textContent = text;
}

function exportBattery() {
  const bytes = saveFileNow();
  if (!bytes) return showMessage('This cartridge has no battery: there is no .sav file');
  download(bytes, `${fileTitle().replace(/[^\w.-]+/g, '_')}.sav`);
}

// An imported .sav switches the cartridge off and on with it in its battery;
// a refused one leaves the game running with its RAM.
async function importBattery(file) {
  if (!image || !core._lumacart_has_battery())
    return showMessage(`${file.name}: this cartridge has no battery to put it in`);
  const bytes = await chosenBytes(file);
  if (!bytes) return;
  const reason = loadSaveFile(bytes);
  if (reason) return showMessage(`${file.name}: ${reason}`);
  start(image.bytes, image.name, image.hash);
  storeBatteryNow();
}

function showSaves(open) {
  savesPanel.hidden = !open;
  savesButton.setAttribute('aria-expanded', String(open));
  if (open) {
    showSlot();
    showBattery();
  }
}

function keyMask(event) {
  if (event.key === ' ') return kFast;
  return kKeys[event.key.length === 1 ? event.key.toLowerCase() : event.key] || 0;
}

window.addEventListener('keydown', (event) => {
  const mask = keyMask(event);
  // The browser keeps its own shortcuts (Ctrl+W and the like).
  if (!mask || event.ctrlKey || event.metaKey || event.altKey) return;
  // Keys typed into the panel's controls stay theirs.
  if (mask === kFast && event.target.closest && event.target.closest('#saves')) return;
  event.preventDefault();
  // Every press the keyboard sends requests the joypad interrupt, repeats too.
  if (event.repeat && (keyHeld & mask)) {
    if (core && mask !== kFast) core._lumacart_repeat_press();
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
  return button ? buttonMask(button.dataset.button) : 0;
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

// The power switched off and on: the battery keeps the RAM and the clock.
function restart() {
  if (!core || !image) return 'no cartridge';
  const reason = core.UTF8ToString(core._lumacart_restart());
  ramWritesSeen = core._lumacart_ram_writes();
  heldNow = -1;  // the machine starts with no button down
  applyButtons();
  work.frames = 0;
  work.ms = 0;
  rate = 0;
  draw();
  showMessage(reason);
  showBattery();
  schedule();
  return reason;
}

resetButton.addEventListener('click', restart);

savesButton.addEventListener('click', () => showSaves(savesPanel.hidden));
document.getElementById('saves-close').addEventListener('click', () => showSaves(false));
document.getElementById('state-save').addEventListener('click', saveToSlot);
document.getElementById('state-load').addEventListener('click', loadFromSlot);
document.getElementById('state-download').addEventListener('click', downloadSlot);
document.getElementById('state-upload').addEventListener('click', () => stateFile.click());
stateFile.addEventListener('change', () => {
  const file = stateFile.files[0];
  stateFile.value = '';
  if (file && core) uploadState(file);
});
slotSelect.addEventListener('change', showSlot);
document.getElementById('battery-export').addEventListener('click', exportBattery);
document.getElementById('battery-import').addEventListener('click', () => batteryFile.click());
batteryFile.addEventListener('change', () => {
  const file = batteryFile.files[0];
  batteryFile.value = '';
  if (file && core) importBattery(file);
});

// The hardware setting holds for a cartridge's whole run: a change starts it again.
function storedHardware() {
  try {
    return localStorage.getItem(kHardwareKey) === 'basic' ? 'basic' : 'full';
  } catch {
    return 'full';  // storage refused (a private window, a setting): the default
  }
}
hardwareSelect.value = storedHardware();
hardwareSelect.addEventListener('change', () => {
  try {
    localStorage.setItem(kHardwareKey, hardwareSelect.value);
  } catch {
    showMessage('The browser keeps no settings for the page: the hardware setting lasts until it is closed');
  }
  // The battery save of the full setting is read again for it.
  flushBattery();
  if (core && image) launch(image.bytes, image.name, ++openTicket);
});

// The whole page goes full screen, pad and all, where the browser can.
if (document.fullscreenEnabled) {
  fullscreenButton.hidden = false;
  fullscreenButton.addEventListener('click', () => {
    const request = document.fullscreenElement
      ? document.exitFullscreen()
      : document.documentElement.requestFullscreen({ navigationUI: 'hide' });
    request.catch((error) => showMessage(`Full screen refused: ${error.message}`));
  });
  document.addEventListener('fullscreenchange', () => {
    fullscreenButton.textContent = document.fullscreenElement ? 'Exit full screen' : 'Fullscreen';
  });
}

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

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'hidden') flushBattery();
  schedule();
});
window.addEventListener('pagehide', flushBattery);
window.addEventListener('resize', fitCanvas);
new ResizeObserver(fitCanvas).observe(screenCell);

// What the page's tests and benchmarks read and drive: frames are stepped by
// hand while the page is paused.
const sound = new PageSound(document.getElementById('mute'));

window.lumacart = {
  ready: null,
  // From now on, every sample the frames make, kept for sound(); the sound so far, left and right.
  recordSound() { sound.recording = []; },
  sound() { return sound.recording; },
  audioState() { return sound.context ? sound.context.state : null; },
  pause() { paused = true; schedule(); },
  resume() { paused = false; schedule(); },
  reset: restart,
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
  held() { return heldNow; },
  fast() { return fast; },
  state() { const state = currentState(); return state && Array.from(state); },
  hardware() { return core.UTF8ToString(core._lumacart_hardware()); },
  saveFile() { const bytes = saveFileNow(); return bytes && Array.from(bytes); },
};

fitCanvas();
window.lumacart.ready = (async () => {
  try {
    core = await createLumacart();
    frameMs = core._lumacart_frame_ms();
  } catch (error) {
    statusLine.textContent = 'Not running';
    showMessage(`The emulator could not start: ${error.message || error}`);
    return;
  }
  document.getElementById('version').textContent = core.UTF8ToString(core._lumacart_version());
  core._lumacart_set_sound_rate(kSoundRate);
  statusLine.textContent = 'Loading the demo cartridge…';
  await startDemo();
  fitCanvas();
})();

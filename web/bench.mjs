// Measures the page (run by tools/web bench):
// - the WebAssembly module in node, N LCD frames of the demo without pacing,
//   against the native headless runner over the same number of cycles (its
//   frames are 69905 cycles, so it runs enough of them to cover as many),
//   under each hardware setting on both sides (the page runs the full one);
// - the page in headless Chromium, paced: its emulation work per frame,
//   timed with performance.now() around each animation frame's frames; then
//   the same N frames as in node, unpaced, in the page.
// Each timing is the best of a few runs, as the machine may be busy.
//   node web/bench.mjs [--frames N] [--repeats R] [--seconds S]
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from '@playwright/test';

const options = { frames: 3000, repeats: 5, seconds: 10 };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i += 2) {
  const name = args[i].replace(/^--/, '');
  const value = Number(args[i + 1]);
  if (!(name in options) || !Number.isInteger(value) || value < 1) {
    console.error(`bench: usage: bench.mjs [--frames N] [--repeats R] [--seconds S], not ${args.join(' ')}`);
    process.exit(2);
  }
  options[name] = value;
}

const webDir = join(process.env.LUMACART_WEB_DIR, 'page');
const headlessProgram = process.env.LUMACART_HEADLESS;
const demo = readFileSync(join(webDir, 'demo.gb'));

async function moduleRun(setting) {
  const { default: createLumacart } = await import(join(webDir, 'lumacart-core.js'));
  // Node cannot fetch a file: URL, so the module gets its code handed over.
  const core = await createLumacart({
    wasmBinary: readFileSync(join(webDir, 'lumacart-core.wasm')),
    print: () => {},
  });
  const data = core._malloc(demo.length);
  core.HEAPU8.set(demo, data);
  const name = core._malloc(8);
  core.HEAPU8.set(Buffer.from('demo.gb\0'), name);
  core._lumacart_set_hardware(setting === 'full' ? 1 : 0);
  let best = Infinity;
  let cycles = 0;
  for (let r = 0; r < options.repeats; ++r) {
    const reason = core.UTF8ToString(core._lumacart_load(data, demo.length, name));
    if (reason) throw new Error(reason);
    const start = performance.now();
    for (let i = 0; i < options.frames; ++i) core._lumacart_run_frame();
    best = Math.min(best, (performance.now() - start) / 1000);
    cycles = core._lumacart_cycles();
  }
  return { seconds: best, cycles };
}

function nativeRun(cycles, setting) {
  const frames = Math.ceil(cycles / 69905);
  let best = Infinity;
  let ran = 0;
  for (let r = 0; r < options.repeats; ++r) {
    const run = spawnSync(headlessProgram, ['--hardware', setting, '--frames', String(frames), '--stats',
                                            join(webDir, 'demo.gb')], { encoding: 'utf8' });
    const stats = /cycles=(\d+) seconds=([\d.]+)/.exec(run.stdout);
    if (run.status !== 0 || !stats) throw new Error(`the headless runner failed: ${run.stderr}`);
    ran = Number(stats[1]);
    best = Math.min(best, Number(stats[2]));
  }
  return { seconds: best, cycles: ran, frames };
}

async function pageRun() {
  const browser = await chromium.launch({
    executablePath: process.env.LUMACART_CHROMIUM,
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    chromiumSandbox: process.getuid() !== 0,
  });
  try {
    const page = await browser.newPage();
    // The page as served, without a server: its files are routed from the folder.
    await page.route('http://lumacart.test/**', (route) => {
      const file = new URL(route.request().url()).pathname.slice(1) || 'index.html';
      const types = { html: 'text/html', js: 'text/javascript', css: 'text/css', wasm: 'application/wasm' };
      const type = types[file.split('.').pop()] || 'application/octet-stream';
      route.fulfill({ body: readFileSync(join(webDir, file)), contentType: type });
    });
    await page.goto('http://lumacart.test/');
    await page.evaluate(() => window.lumacart.ready);
    await page.waitForTimeout(1000);  // past the start-up
    const before = await page.evaluate(() => ({ ...window.lumacart.work(), at: performance.now() }));
    await page.waitForTimeout(options.seconds * 1000);
    const after = await page.evaluate(() => ({ ...window.lumacart.work(), at: performance.now() }));
    const frames = after.frames - before.frames;
    // Then the same module without pacing, in the page.
    const unpaced = await page.evaluate(({ frames, repeats }) => {
      window.lumacart.pause();
      let best = Infinity;
      for (let r = 0; r < repeats; ++r) {
        window.lumacart.reset();
        const start = performance.now();
        window.lumacart.step(frames);
        best = Math.min(best, performance.now() - start);
      }
      return { seconds: best / 1000, cycles: window.lumacart.cycles() };
    }, options);
    return { frames, ms: after.ms - before.ms, elapsed: (after.at - before.at) / 1000, unpaced };
  } finally {
    await browser.close();
  }
}

const perCycle = (run) => run.seconds / run.cycles;
const natives = {};
for (const setting of ['basic', 'full']) {
  const wasm = await moduleRun(setting);
  const native = nativeRun(wasm.cycles, setting);
  natives[setting] = native;
  console.log(`${setting} hardware:`);
  console.log(`  module (node):   ${options.frames} LCD frames, ${wasm.cycles} cycles in ${wasm.seconds.toFixed(4)} s` +
              ` (${((wasm.seconds / options.frames) * 1e6).toFixed(1)} µs a frame)`);
  console.log(`  native headless: ${native.frames} frames, ${native.cycles} cycles in ${native.seconds.toFixed(4)} s`);
  console.log(`  module / native time for the same cycles: ${(perCycle(wasm) / perCycle(native)).toFixed(2)}x`);
}
const native = natives.full;

const page = await pageRun();
const perFrame = page.ms / page.frames;
console.log(`page (Chromium): ${page.frames} frames in ${page.elapsed.toFixed(1)} s` +
            ` (${(page.frames / page.elapsed).toFixed(2)} fps), work ${perFrame.toFixed(3)} ms a frame,` +
            ` ${((perFrame * (page.frames / page.elapsed)) / 10).toFixed(1)}% of one core`);
console.log(`module (Chromium, unpaced): ${options.frames} LCD frames in ${page.unpaced.seconds.toFixed(4)} s,` +
            ` ${(perCycle(page.unpaced) / perCycle(native)).toFixed(2)}x the native time (full hardware) for the same cycles`);

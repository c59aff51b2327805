// node-only part of web/bench.mjs for quick trials
import { spawnSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
const webDir = process.env.LUMACART_WEB_DIR, frames = 6000, repeats = 9;
const demo = readFileSync(join(webDir, 'demo.gb'));
const { default: createLumacart } = await import(join(webDir, 'lumacart-core.js'));
const core = await createLumacart({ wasmBinary: readFileSync(join(webDir, 'lumacart-core.wasm')), print: () => {} });
const data = core._malloc(demo.length); core.HEAPU8.set(demo, data);
const name = core._malloc(8); core.HEAPU8.set(Buffer.from('demo.gb\0'), name);
let best = Infinity, cycles = 0;
for (let r = 0; r < repeats; ++r) {
  core._lumacart_load(data, demo.length, name);
  const t = performance.now();
  for (let i = 0; i < frames; ++i) core._lumacart_run_frame();
  best = Math.min(best, (performance.now() - t) / 1000); cycles = core._lumacart_cycles();
}
let nbest = Infinity;
for (let r = 0; r < repeats; ++r) {
  const run = spawnSync(process.env.LUMACART_HEADLESS, ['--frames', String(Math.ceil(cycles / 69905)), '--stats', join(webDir, 'demo.gb')], { encoding: 'utf8' });
  nbest = Math.min(nbest, Number(/seconds=([0-9.]+)/.exec(run.stdout)[1]));
}
console.log(`module ${best.toFixed(4)} s, native ${nbest.toFixed(4)} s, ratio ${(best / nbest).toFixed(2)}`);

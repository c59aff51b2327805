// What the page's tests share: a page that fails its test on any console
// error or uncaught exception, the headless runner as the reference, and
// stepping the paused page's cartridge to the point the runner stopped at.
import { test as base, expect } from '@playwright/test';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PNG } from 'pngjs';

export { expect };

export const webDir = process.env.LUMACART_WEB_DIR;
export const pageDir = join(webDir, 'page');  // the served folder
export const testCartridges = join(webDir, 'test-cartridges');
export const demoImage = join(pageDir, 'demo.gb');
const headlessProgram = process.env.LUMACART_HEADLESS;

// The LCD draws whole lines 0-143 before V-blank: a button pressed anywhere in
// that stretch is first read by the demo in the same V-blank.
export const kVisibleCycles = 144 * 456;

export const test = base.extend({
  page: async ({ page }, use) => {
    const problems = [];
    page.on('console', (message) => {
      if (message.type() === 'error') problems.push(`console error: ${message.text()}`);
    });
    page.on('pageerror', (error) => problems.push(`uncaught exception: ${error.message}`));
    await use(page);
    expect(problems, 'console errors and uncaught exceptions').toEqual([]);
  },
});

// Opens the page and waits for the demo to run.
export async function openPage(page) {
  await page.goto('/');
  await page.evaluate(() => window.lumacart.ready);
  await expect(page.locator('#status')).toContainText('LUMACART DEMO');
}

// Runs the headless runner; returns its status and output.
export function headless(args, options = {}) {
  const run = spawnSync(headlessProgram, args, { encoding: 'utf8', ...options });
  if (run.error) throw new Error(`cannot run ${headlessProgram}: ${run.error.message}`);
  return { status: run.status, stdout: run.stdout, stderr: run.stderr };
}

// The runner's picture and cycle count after frames of its 69905 cycles,
// with --hold options and any others: { cycles, grey: 160x144 brightness bytes }.
export function headlessFrame(frames, holds = [], image = demoImage, extra = []) {
  const dir = mkdtempSync(join(tmpdir(), 'lumacart-web-'));
  try {
    const shot = join(dir, 'frame.png');
    const args = ['--frames', String(frames), '--stats', '--screenshot', shot, ...extra];
    for (const hold of holds) args.push('--hold', hold);
    const run = headless([...args, image]);
    expect(run.status, run.stderr).toBe(0);
    const cycles = Number(/cycles=(\d+)/.exec(run.stdout)[1]);
    const png = PNG.sync.read(readFileSync(shot));
    expect([png.width, png.height]).toEqual([160, 144]);
    const grey = new Uint8Array(160 * 144);
    for (let i = 0; i < grey.length; ++i) grey[i] = png.data[4 * i];
    return { cycles, grey };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The runner's cycle count after frames, for the points where it changes buttons.
export function headlessCycles(frames, holds = [], image = demoImage, extra = []) {
  return headlessFrame(frames, holds, image, extra).cycles;
}

// Runs the paused page's cartridge from its start in phases. Each phase runs
// the LCD frames that end by its cycle count (the runner's count where it
// changed a button or stopped), then does its action. A frame that ends past
// the count is found by running it, so each phase replays the ones before it
// from the start: the same frames with the same buttons are the same run.
// Returns, for each phase, the page's cycle count when its action ran.
export async function runPhases(page, phases, releaseAll) {
  const counts = [];
  const reached = [];
  const replay = async (upTo) => {
    await releaseAll();
    expect(await page.evaluate(() => window.lumacart.reset())).toBe('');
    for (let j = 0; j < upTo; ++j) {
      await page.evaluate((n) => window.lumacart.step(n), counts[j]);
      reached[j] = await page.evaluate(() => window.lumacart.cycles());
      if (phases[j].action) await phases[j].action();
    }
  };
  for (let i = 0; i < phases.length; ++i) {
    await replay(i);
    counts.push(await page.evaluate((limit) => {
      for (let n = 0; ; ++n) {
        window.lumacart.step(1);
        if (window.lumacart.cycles() > limit) return n;
      }
    }, phases[i].cycles));
  }
  await replay(phases.length);
  return reached;
}

// The module's frame (R, G, B, A) as brightness bytes; every pixel must be grey and opaque.
export async function pageFrame(page) {
  const rgba = await page.evaluate(() => window.lumacart.frame());
  const grey = new Uint8Array(160 * 144);
  for (let i = 0; i < grey.length; ++i) {
    const [r, g, b, a] = rgba.slice(4 * i, 4 * i + 4);
    if (r !== g || g !== b || a !== 255) throw new Error(`pixel ${i} is not an opaque grey`);
    grey[i] = r;
  }
  return grey;
}

// Where two pictures differ, for a short failure message; null when they are equal.
export function firstDifference(got, want, width = 160) {
  for (let i = 0; i < want.length; ++i)
    if (got[i] !== want[i])
      return `first at x=${i % width} y=${Math.floor(i / width)}: ${got[i]}, not ${want[i]}`;
  return null;
}

// The canvas as the screen shows it: each frame pixel must be a factor x
// factor square of the same grey. Returns the factor.
export async function expectCanvasShows(page, grey) {
  const box = await page.locator('#screen').boundingBox();
  const factor = box.width / 160;
  expect(Number.isInteger(factor) && factor >= 1, `canvas ${box.width}x${box.height}`).toBe(true);
  expect(box.height).toBe(144 * factor);
  // The box may start between two pixel rows; the browser draws it from the nearest one.
  const clip = { x: Math.round(box.x), y: Math.round(box.y), width: box.width, height: box.height };
  const png = PNG.sync.read(await page.screenshot({ clip }));
  const shown = new Int16Array(png.width * png.height);
  const want = new Int16Array(png.width * png.height);
  for (let y = 0; y < png.height; ++y)
    for (let x = 0; x < png.width; ++x) {
      const i = y * png.width + x;
      const [r, g, b] = png.data.subarray(4 * i, 4 * i + 3);
      shown[i] = r === g && g === b ? r : -1;
      want[i] = grey[Math.floor(y / factor) * 160 + Math.floor(x / factor)];
    }
  expect(firstDifference(shown, want, png.width), 'the canvas against the frame').toBeNull();
  return factor;
}

// The script of held buttons that every host counting LCD frames runs
// (tests/support/hold_script.txt), on the banked cartridge: the page's frames
// stepped one at a time with the script's keys down give the headless
// runner's --lcd-frames picture and every one of its samples.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { PNG } from 'pngjs';
import { test, expect, openPage, headless, pageFrame, firstDifference } from './support.js';

const banked = process.env.LUMACART_BANKED || '';
const scriptFile = process.env.LUMACART_HOLD_SCRIPT || '';
const kKeys = { a: 'z', b: 'x', select: 'w', start: 'q', right: 'ArrowRight', left: 'ArrowLeft',
                up: 'ArrowUp', down: 'ArrowDown' };

function readScript() {
  let frames = 0;
  const holds = [];
  for (const line of readFileSync(scriptFile, 'utf8').split('\n')) {
    const [word, value] = line.trim().split(/\s+/);
    if (word === 'frames') frames = Number(value);
    if (word === 'hold') {
      const [button, from, to] = value.split(':');
      holds.push({ text: value, button, from: Number(from), to: Number(to) });
    }
  }
  return { frames, holds };
}

function headlessRun(frames, holds) {
  const dir = mkdtempSync(join(tmpdir(), 'lumacart-web-'));
  try {
    const [shot, wav] = [join(dir, 'last.png'), join(dir, 'sound.wav')];
    const args = ['--hardware', 'full', '--lcd-frames', String(frames), '--screenshot', shot, '--wav', wav];
    for (const hold of holds) args.push('--hold', hold.text);
    const run = headless([...args, banked]);
    expect(run.status, run.stderr).toBe(0);
    const png = PNG.sync.read(readFileSync(shot));
    const grey = new Uint8Array(160 * 144);
    for (let i = 0; i < grey.length; ++i) grey[i] = png.data[4 * i];
    const bytes = readFileSync(wav);
    const samples = new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.length));
    return { grey, samples: Array.from(samples) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the script of holds gives the runner\'s LCD frames and samples', async ({ page }) => {
  test.skip(!existsSync(banked) || !existsSync(scriptFile),
    `the banked cartridge (${banked}) or the script (${scriptFile}) is absent`);
  const { frames, holds } = readScript();
  expect(frames).toBeGreaterThan(0);
  const want = headlessRun(frames, holds);

  await openPage(page);
  await page.evaluate(() => window.lumacart.pause());
  await page.locator('#open').setInputFiles(banked);
  await expect(page.locator('#status')).toContainText('BANKED');
  await page.evaluate(() => {
    window.lumacart.pause();
    window.lumacart.reset();
    window.lumacart.recordSound();
  });
  const down = new Set();
  for (let frame = 1; frame <= frames; ++frame) {
    const wanted = new Set(holds.filter((h) => h.from <= frame && frame <= h.to).map((h) => h.button));
    for (const button of down) if (!wanted.has(button)) await page.keyboard.up(kKeys[button]);
    for (const button of wanted) if (!down.has(button)) await page.keyboard.down(kKeys[button]);
    down.clear();
    for (const button of wanted) down.add(button);
    await page.evaluate(() => window.lumacart.step(1));
  }
  for (const button of down) await page.keyboard.up(kKeys[button]);
  expect(firstDifference(await pageFrame(page), want.grey)).toBeNull();
  const got = await page.evaluate(() => window.lumacart.sound());
  expect(got.length).toBe(want.samples.length);
  let first = -1;
  for (let i = 0; i < got.length && first < 0; ++i) if (got[i] !== want.samples[i]) first = i;
  expect(first, 'the first sample that differs').toBe(-1);
  expect(got.some((v) => v !== 0)).toBe(true);
});

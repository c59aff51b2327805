// The page's sound: the same samples as the headless runner's WAV, the
// AudioContext started by the first click, and the mute button.
import { readFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test, expect, openPage, headless, testCartridges } from './support.js';

function headlessWav(frames, image) {
  const dir = mkdtempSync(join(tmpdir(), 'lumacart-web-'));
  try {
    const wav = join(dir, 'sound.wav');
    const run = headless(['--hardware', 'full', '--frames', String(frames), '--wav', wav, image]);
    expect(run.status, run.stderr).toBe(0);
    const bytes = readFileSync(wav);
    expect(bytes.toString('latin1', 0, 4)).toBe('RIFF');
    expect(bytes.readUInt32LE(24)).toBe(48000);
    return new Int16Array(bytes.buffer.slice(bytes.byteOffset + 44, bytes.byteOffset + bytes.length));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// The tones, and the busy cartridge with every channel at its most costly.
for (const [name, title] of [['tones', 'TONES'], ['busy', 'BUSY']]) {
  test(`the page makes the headless runner's samples, byte for byte: ${name}`, async ({ page }) => {
    const image = join(testCartridges, `${name}.gb`);
    await openPage(page);
    await page.evaluate(() => window.lumacart.pause());
    await page.locator('#open').setInputFiles(image);
    await expect(page.locator('#status')).toContainText(title);
    const got = await page.evaluate(() => {
      window.lumacart.pause();
      window.lumacart.reset();
      window.lumacart.recordSound();
      window.lumacart.step(240);
      return window.lumacart.sound();
    });
    const want = headlessWav(264, image);
    expect(got.length).toBeGreaterThan(2 * 48000 * 3);
    expect(want.length).toBeGreaterThanOrEqual(got.length);
    let first = -1;
    for (let i = 0; i < got.length && first < 0; ++i) if (got[i] !== want[i]) first = i;
    expect(first, 'the first sample that differs').toBe(-1);
    expect(got.some((v) => v !== 0)).toBe(true);
  });
}

test('sound starts with the first click, and the mute button silences it', async ({ page }) => {
  await openPage(page);
  expect(await page.evaluate(() => window.lumacart.audioState())).toBe(null);
  await page.locator('#screen').click();
  await expect.poll(() => page.evaluate(() => window.lumacart.audioState())).toBe('running');
  const mute = page.locator('#mute');
  await expect(mute).toHaveText('Mute');
  await mute.click();
  await expect(mute).toHaveText('Unmute');
  await expect(mute).toHaveAttribute('aria-pressed', 'true');
  await mute.click();
  await expect(mute).toHaveText('Mute');
});

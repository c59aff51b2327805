// Save states in the browser's slots, kept over a reload and per cartridge,
// downloaded and uploaded; refused states leave the machine where it was.
// The hardware setting, kept in localStorage.
import { test, expect, openPage } from './support.js';
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

let dir;
test.beforeAll(() => { dir = mkdtempSync(join(tmpdir(), 'lumacart-web-')); });
test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

const state = (page) => page.evaluate(() => window.lumacart.state());
// The state's SHA-256, made in the page: what the comparisons need, without
// shipping the state's 290,000 bytes to the test as an array of numbers and
// comparing them one by one, which a loaded machine turns into seconds a look.
const stateDigest = (page) => page.evaluate(async () => {
  const digest = await crypto.subtle.digest('SHA-256', new Uint8Array(window.lumacart.state()));
  return Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join('');
});
const step = (page, n) => page.evaluate((n) => window.lumacart.step(n), n);

async function openSaves(page) {
  await openPage(page);
  await page.evaluate(() => { window.lumacart.pause(); window.lumacart.reset(); });
  await page.locator('#saves-button').click();
}

test('a slot keeps a state over a reload, and loading it runs from there', async ({ page }) => {
  await openSaves(page);
  await expect(page.locator('#slot-info')).toHaveText('Slot 1: empty');
  await page.locator('#state-load').click();
  await expect(page.locator('#message')).toHaveText('Slot 1 is empty for this cartridge');

  await step(page, 90);
  const saved = await stateDigest(page);
  const frame = await page.evaluate(() => window.lumacart.frame().join());
  await page.locator('#state-save').click();
  await expect(page.locator('#slot-info')).toContainText('Slot 1: saved');
  await step(page, 40);
  expect(await stateDigest(page)).not.toEqual(saved);
  await page.locator('#state-load').click();
  await expect.poll(() => stateDigest(page)).toEqual(saved);
  expect(await page.evaluate(() => window.lumacart.frame().join())).toBe(frame);
  await step(page, 40);
  const after40 = await stateDigest(page);

  await page.reload();
  await openSaves(page);
  await expect(page.locator('#slot-info')).toContainText('Slot 1: saved');
  await page.locator('#slot').selectOption('2');
  await expect(page.locator('#slot-info')).toHaveText('Slot 2: empty');
  await page.locator('#slot').selectOption('1');
  await page.locator('#state-load').click();
  await expect.poll(() => stateDigest(page)).toEqual(saved);
  await step(page, 40);
  expect(await stateDigest(page), 'the same frames from the same state').toEqual(after40);
});

test('another cartridge has slots of its own and refuses the demo\'s state', async ({ page }) => {
  await openSaves(page);
  await page.locator('#state-save').click();
  await expect(page.locator('#slot-info')).toContainText('Slot 1: saved');
  writeFileSync(join(dir, 'demo-now.state'), Buffer.from(await state(page)));
  const image = Buffer.alloc(0x8000);
  image.write('OTHER', 0x134, 'latin1');
  Buffer.from([0x18, 0xFE]).copy(image, 0x100);  // jr -2
  writeFileSync(join(dir, 'other.gb'), image);
  await page.locator('#open').setInputFiles(join(dir, 'other.gb'));
  await expect(page.locator('#status')).toContainText('OTHER');
  await expect(page.locator('#slot-info')).toHaveText('Slot 1: empty');
  await page.evaluate(() => window.lumacart.pause());
  const before = await state(page);
  await page.locator('#state-file').setInputFiles(join(dir, 'demo-now.state'));
  await expect(page.locator('#message')).toHaveText('demo-now.state: save state of another cartridge');
  expect(await state(page)).toEqual(before);
  await expect(page.locator('#slot-info')).toHaveText('Slot 1: empty');
});

test('a downloaded state uploads back; a bad upload changes nothing', async ({ page }) => {
  await openSaves(page);
  await step(page, 75);
  const saved = await state(page);
  await page.locator('#state-save').click();
  await expect(page.locator('#slot-info')).toContainText('Slot 1: saved');
  const downloading = page.waitForEvent('download');
  await page.locator('#state-download').click();
  const download = await downloading;
  expect(download.suggestedFilename()).toBe('LUMACART_DEMO-1.state');
  const file = join(dir, 'demo.state');
  await download.saveAs(file);
  expect(Array.from(readFileSync(file))).toEqual(saved);

  await step(page, 30);
  await page.locator('#slot').selectOption('3');
  await page.locator('#state-file').setInputFiles(file);
  await expect.poll(() => state(page)).toEqual(saved);
  await expect(page.locator('#slot-info')).toContainText('Slot 3: saved');

  // A state cut short, and one that is no state at all: each refused with its reason.
  writeFileSync(join(dir, 'short.state'), readFileSync(file).subarray(0, 100));
  const garbage = Buffer.alloc(saved.length, 0x55);
  writeFileSync(join(dir, 'garbage.state'), garbage);
  await step(page, 30);
  const before = await state(page);
  await page.locator('#state-file').setInputFiles(join(dir, 'short.state'));
  await expect(page.locator('#message')).toHaveText(/^short\.state: state of 100 bytes; a state is \d+ bytes$/);
  await page.locator('#state-file').setInputFiles(join(dir, 'garbage.state'));
  await expect(page.locator('#message')).toHaveText('garbage.state: not a save state (wrong magic)');
  expect(await state(page)).toEqual(before);
  await page.locator('#state-load').click();  // slot 3 still holds the good one
  await expect.poll(() => state(page)).toEqual(saved);
});

test('the hardware setting is full by default, basic when chosen, and kept', async ({ page }) => {
  await openSaves(page);
  expect(await page.evaluate(() => window.lumacart.hardware())).toBe('full');
  await expect(page.locator('#hardware')).toHaveValue('full');
  await page.locator('#hardware').selectOption('basic');
  await expect.poll(() => page.evaluate(() => window.lumacart.hardware())).toBe('basic');
  await page.reload();
  await openSaves(page);
  expect(await page.evaluate(() => window.lumacart.hardware())).toBe('basic');
  await expect(page.locator('#hardware')).toHaveValue('basic');
  await page.locator('#hardware').selectOption('full');
  await expect.poll(() => page.evaluate(() => window.lumacart.hardware())).toBe('full');
});

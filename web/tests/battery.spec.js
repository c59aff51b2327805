// Battery saves on the page against the headless runner, on the MBC5 check
// cartridge of the full hardware: the same frame, the same .sav after a first
// run and after a second that starts from the first's save, kept in the
// browser's IndexedDB between the two. Refused saves say why and leave the
// game its RAM. Skipped where the check cartridges are not built.
import { test, expect, openPage, headless, headlessFrame, runPhases, pageFrame,
         firstDifference } from './support.js';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const mbc5 = join(process.env.LUMACART_MAPPER_CARTRIDGES || '', 'mbc5.gb');
const kBootCount = 3 * 0x2000 + 0x100;  // RAM bank 3's 0xA100, where the cartridge counts its starts

let dir;
test.beforeAll(() => { dir = mkdtempSync(join(tmpdir(), 'lumacart-web-')); });
test.afterAll(() => rmSync(dir, { recursive: true, force: true }));
test.beforeEach(() => {
  test.skip(!existsSync(mbc5), `${mbc5} is absent (build the mbc5_cartridge target)`);
});

// The runner's .sav after frames on the full hardware, starting from the file if it exists.
function headlessSave(file, frames) {
  const run = headless(['--hardware', 'full', '--frames', String(frames), '--save-ram', file, mbc5]);
  expect(run.status, run.stderr).toBe(0);
  return Array.from(readFileSync(file));
}

async function openMbc5(page) {
  await openPage(page);
  await page.locator('#saves-button').click();
  await page.locator('#open').setInputFiles(mbc5);
  await expect(page.locator('#status')).toContainText('MBC5');
}

const saveFile = (page) => page.evaluate(() => window.lumacart.saveFile());

test('the frame and a battery round trip are the runner\'s', async ({ page }) => {
  const want = headlessFrame(120, [], mbc5, ['--hardware', 'full']);
  const file = join(dir, 'mbc5.sav');
  const first = headlessSave(file, 120);
  const second = headlessSave(file, 120);
  expect([first[kBootCount], second[kBootCount]]).toEqual([1, 2]);

  await openMbc5(page);
  await page.evaluate(() => { window.lumacart.pause(); window.lumacart.step(120); });
  expect(await saveFile(page)).toEqual(first);

  // Written soon after the game writes, then read back when the image opens again.
  await page.evaluate(() => window.lumacart.resume());
  await expect(page.locator('#battery-info')).toContainText('Battery: stored', { timeout: 10_000 });
  await page.reload();
  await openMbc5(page);
  await page.evaluate(() => { window.lumacart.pause(); window.lumacart.step(120); });
  expect(await saveFile(page)).toEqual(second);

  const downloading = page.waitForEvent('download');
  await page.locator('#battery-export').click();
  const download = await downloading;
  expect(download.suggestedFilename()).toBe('MBC5.sav');
  await download.saveAs(join(dir, 'exported.sav'));
  expect(Array.from(readFileSync(join(dir, 'exported.sav')))).toEqual(second);

  // Each replay from a reset is another start for the battery, not for the frame.
  await runPhases(page, [{ cycles: want.cycles }], async () => {});
  expect(firstDifference(await pageFrame(page), want.grey)).toBeNull();
});

test('an imported .sav restarts the game with it; a refused one leaves its RAM', async ({ page }) => {
  await openMbc5(page);
  await page.evaluate(() => { window.lumacart.pause(); window.lumacart.step(60); });
  const ram = await saveFile(page);
  for (const [name, bytes] of [['short.sav', Buffer.alloc(100)], ['long.sav', Buffer.alloc(ram.length + 1)]]) {
    writeFileSync(join(dir, name), bytes);
    await page.locator('#battery-file').setInputFiles(join(dir, name));
    await expect(page.locator('#message')).toContainText(`${name}: `);
    expect(await saveFile(page)).toEqual(ram);
  }
  const good = Buffer.from(ram);
  good[kBootCount] = 7;
  writeFileSync(join(dir, 'good.sav'), good);
  await page.locator('#battery-file').setInputFiles(join(dir, 'good.sav'));
  await expect(page.locator('#message')).toBeHidden();
  await page.evaluate(() => window.lumacart.step(60));
  expect((await saveFile(page))[kBootCount]).toBe(8);
});

test('a stored save the game cannot use is kept aside, the game starts fresh', async ({ page }) => {
  const hash = `sha256:${createHash('sha256').update(readFileSync(mbc5)).digest('hex')}`;
  await openPage(page);
  await page.evaluate((hash) => new Promise((resolve, reject) => {
    const request = indexedDB.open('lumacart', 1);
    request.onsuccess = () => {
      const transaction = request.result.transaction('saves', 'readwrite');
      transaction.objectStore('saves').put({ bytes: new Uint8Array(10), time: 1 }, hash);
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
    };
    request.onerror = () => reject(request.error);
  }), hash);
  await openMbc5(page);
  await expect(page.locator('#message')).toContainText('The battery save kept for this cartridge was refused');
  await page.evaluate(() => { window.lumacart.pause(); window.lumacart.step(60); });
  expect((await saveFile(page))[kBootCount]).toBe(1);
  const keys = await page.evaluate(() => new Promise((resolve) => {
    indexedDB.open('lumacart', 1).onsuccess = (event) => {
      const request = event.target.result.transaction('saves').objectStore('saves').getAllKeys();
      request.onsuccess = () => resolve(request.result);
    };
  }));
  expect(keys).toContain(`${hash}#refused-1`);
});

test('Export and Import are off, saying why, where there is no battery', async ({ page }) => {
  await openPage(page);
  await page.locator('#saves-button').click();
  const buttons = [page.locator('#battery-export'), page.locator('#battery-import')];
  for (const button of buttons) {
    await expect(button).toBeDisabled();
    await expect(button).toHaveAttribute('title', 'This cartridge has no battery: there is no .sav to export or import.');
  }
  await expect(page.locator('#battery-info')).toHaveText(/^This cartridge has no battery/);
  await page.locator('#open').setInputFiles(mbc5);
  await expect(page.locator('#status')).toContainText('MBC5');
  for (const button of buttons) await expect(button).toBeEnabled();
  await page.locator('#hardware').selectOption('basic');
  await expect(buttons[0]).toBeDisabled();
  await expect(page.locator('#battery-info')).toHaveText(/^The basic hardware has no battery/);
});

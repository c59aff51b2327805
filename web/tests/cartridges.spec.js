// Opening and dropping cartridges: refused images show the loader's own
// reason and leave the page running; a good one then runs.
import { test, expect, openPage, headless } from './support.js';
import { mkdtempSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// A 32 KiB ROM-only cartridge titled WEB TEST whose program jumps in place.
function goodCartridge() {
  const image = Buffer.alloc(0x8000);
  image.write('WEB TEST', 0x134, 'latin1');
  Buffer.from([0x00, 0xC3, 0x50, 0x01]).copy(image, 0x100);  // nop; jp 0x0150
  Buffer.from([0x18, 0xFE]).copy(image, 0x150);              // jr -2
  return image;
}

// The bad images, and the reasons the headless runner's loader gives for
// them under the same names and the page's default setting, full. The full
// setting pads a short image that holds the header with 0xFF, as a
// cartridge's open bus reads; the basic one refuses it.
let dir;
const bad = [
  { name: 'empty.gb', size: 0 },
  { name: 'short.gb', size: 1000, basicOnly: true },
  { name: 'large.gb', size: (8 << 20) + 1 },
  // Too large for the page to read at all: refused on its size alone.
  { name: 'huge.gb', size: (64 << 20) + 1, dropOnly: true },
];
test.beforeAll(() => {
  dir = mkdtempSync(join(tmpdir(), 'lumacart-web-'));
  for (const file of bad) {
    writeFileSync(join(dir, file.name), '');
    truncateSync(join(dir, file.name), file.size);
    const run = headless(['--hardware', file.basicOnly ? 'basic' : 'full', file.name], { cwd: dir });
    expect(run.status, run.stdout).toBe(2);
    file.reason = run.stderr.trim();
    expect(file.reason).toContain(file.name);
  }
  writeFileSync(join(dir, 'good.gb'), goodCartridge());
});
test.afterAll(() => rmSync(dir, { recursive: true, force: true }));

// Drops a file of size zero bytes (or the given bytes) made in the page.
async function drop(page, name, { size = 0, bytes = null } = {}) {
  const dataTransfer = await page.evaluateHandle(({ name, size, bytes }) => {
    const transfer = new DataTransfer();
    const content = bytes ? Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0)) : new Uint8Array(size);
    transfer.items.add(new File([content], name));
    return transfer;
  }, { name, size, bytes: bytes && bytes.toString('base64') });
  // On the page's root: below the content, where the body does not reach.
  await page.locator('html').dispatchEvent('drop', { dataTransfer });
}

async function expectRunning(page, title) {
  await expect(page.locator('#status')).toContainText(title);
  const before = await page.evaluate(() => window.lumacart.lcdFrames());
  await expect.poll(() => page.evaluate(() => window.lumacart.lcdFrames())).toBeGreaterThan(before + 3);
}

test('bad files show the reason, the demo goes on, then a good one loads', async ({ page }) => {
  await openPage(page);
  for (const file of bad.filter((f) => !f.basicOnly)) {
    for (const how of file.dropOnly ? ['drop'] : ['open', 'drop']) {
      await test.step(`${how} ${file.name}`, async () => {
        await page.evaluate(() => { document.getElementById('message').textContent = ''; });
        if (how === 'open') await page.locator('#open').setInputFiles(join(dir, file.name));
        else await drop(page, file.name, { size: file.size });
        await expect(page.locator('#message')).toHaveText(file.reason);
        await expectRunning(page, 'LUMACART DEMO');
      });
    }
  }
  await drop(page, 'notes.txt', {});  // a dropped file that is no cartridge either
  await expect(page.locator('#message')).toContainText('notes.txt: image of 0 bytes');

  const text = await page.evaluateHandle(() => {
    const transfer = new DataTransfer();
    transfer.setData('text/plain', 'not a file');
    return transfer;
  });
  await page.locator('body').dispatchEvent('drop', { dataTransfer: text });
  await expect(page.locator('#message')).toHaveText(/^Nothing to open/);
  await expectRunning(page, 'LUMACART DEMO');

  await page.locator('#open').setInputFiles(join(dir, 'good.gb'));
  await expect(page.locator('#message')).toBeHidden();
  await expectRunning(page, 'WEB TEST');
  await drop(page, 'again.gb', { bytes: goodCartridge() });
  await expectRunning(page, 'WEB TEST');
  expect(await page.evaluate(() => window.lumacart.title())).toBe('WEB TEST');
});

test('without the demo the page says there is no cartridge until one loads', async ({ page }) => {
  await page.route('**/demo.gb', (route) => route.fulfill({ status: 200, body: Buffer.alloc(0) }));
  writeFileSync(join(dir, 'demo.gb'), '');
  const reason = headless(['--hardware', 'full', 'demo.gb'], { cwd: dir }).stderr.trim();
  await page.goto('/');
  await page.evaluate(() => window.lumacart.ready);
  await expect(page.locator('#message')).toHaveText(reason);
  await expect(page.locator('#status')).toHaveText('No cartridge');
  await expect(page.locator('#pause')).toBeDisabled();
  await page.locator('#open').setInputFiles(join(dir, 'empty.gb'));
  await expect(page.locator('#message')).toHaveText(bad[0].reason);
  await expect(page.locator('#status')).toHaveText('No cartridge');
  expect(await page.evaluate(() => window.lumacart.loaded())).toBe(false);
  await page.locator('#open').setInputFiles(join(dir, 'good.gb'));
  await expectRunning(page, 'WEB TEST');
  await expect(page.locator('#pause')).toBeEnabled();
});

test('a refused cartridge leaves the running one exactly where it was', async ({ page }) => {
  await openPage(page);
  await page.evaluate(() => { window.lumacart.pause(); window.lumacart.reset(); window.lumacart.step(60); });
  await page.locator('#open').setInputFiles(join(dir, 'large.gb'));
  await expect(page.locator('#message')).toHaveText(bad[2].reason);
  const frameAfterRefusal = await page.evaluate(() => { window.lumacart.step(20); return window.lumacart.frame(); });
  const frameWithout = await page.evaluate(() => {
    window.lumacart.reset();
    window.lumacart.step(80);
    return window.lumacart.frame();
  });
  expect(frameAfterRefusal).toEqual(frameWithout);
});

test('a short image runs on the full hardware and is refused on the basic', async ({ page }) => {
  await openPage(page);
  await page.locator('#open').setInputFiles(join(dir, 'short.gb'));
  await expect(page.locator('#message')).toBeHidden();
  await expect.poll(() => page.evaluate(() => window.lumacart.title())).not.toBe('LUMACART DEMO');
  await page.locator('#saves-button').click();
  await page.locator('#hardware').selectOption('basic');
  await page.locator('#open').setInputFiles(join(dir, 'short.gb'));
  await expect(page.locator('#message')).toHaveText(bad[1].reason);
});

// Two files chosen one after the other: the second runs even when the first
// takes longer to read (the page's reading of slow.gb is held back here).
test('the file chosen last wins, whichever is read first', async ({ page }) => {
  await page.addInitScript(() => {
    const read = Blob.prototype.arrayBuffer;
    Blob.prototype.arrayBuffer = function () {
      const bytes = read.call(this);
      return this.name === 'slow.gb' ? new Promise((r) => setTimeout(() => r(bytes), 700)) : bytes;
    };
  });
  const slow = goodCartridge();
  slow.write('SLOW\0\0\0\0', 0x134, 'latin1');
  writeFileSync(join(dir, 'slow.gb'), slow);
  await openPage(page);
  await page.locator('#open').setInputFiles(join(dir, 'slow.gb'));
  await page.locator('#open').setInputFiles(join(dir, 'good.gb'));
  await expectRunning(page, 'WEB TEST');
  await page.waitForTimeout(1000);  // past the slow read's end
  expect(await page.evaluate(() => window.lumacart.title())).toBe('WEB TEST');
  // And a file chosen while the demo is still being fetched wins over it.
  await page.route('**/demo.gb', async (route) => {
    await new Promise((r) => setTimeout(r, 700));
    await route.continue();
  });
  await page.goto('/');
  await page.evaluate(() => window.lumacart.ready && 0);
  await page.locator('#open').setInputFiles(join(dir, 'good.gb'));
  await expectRunning(page, 'WEB TEST');
  await page.waitForTimeout(1000);
  expect(await page.evaluate(() => window.lumacart.title())).toBe('WEB TEST');
});

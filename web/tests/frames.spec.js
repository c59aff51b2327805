// The page's picture against the headless runner's, pixel for pixel, on both
// hardware settings.
import { join } from 'node:path';
import { test, expect, openPage, headlessFrame, runPhases, pageFrame, firstDifference,
         expectCanvasShows, demoImage, testCartridges } from './support.js';

// The runner's --frames counts frames of 69905 cycles, the page LCD frames of
// about 70224; the page runs the LCD frames that end by the runner's last
// cycle, so both hold the last frame the LCD finished by then. The demo at 40
// frames: just after it turns the LCD on; at 301: the scene well under way.
// The mid-line cartridge's writes in the middle of lines give each setting
// its own picture.
const midline = join(testCartridges, 'midline.gb');
const cases = [
  { name: 'the demo', image: demoImage, frames: 40 },
  { name: 'the demo', image: demoImage, frames: 301 },
  { name: 'the mid-line cartridge', image: midline, frames: 30 },
];

for (const hardware of ['basic', 'full']) {
  for (const c of cases) {
    test(`${c.name} on the ${hardware} hardware: the frame at the runner's frame ${c.frames} and the canvas that shows it`,
      async ({ page }) => {
        const want = headlessFrame(c.frames, [], c.image, ['--hardware', hardware]);
        if (c.image === midline) {
          const other = headlessFrame(c.frames, [], c.image, ['--hardware', hardware === 'full' ? 'basic' : 'full']);
          expect(firstDifference(other.grey, want.grey), 'the settings draw it alike').not.toBeNull();
        }
        await openPage(page);
        if (hardware !== 'full') {  // the page's default
          await page.locator('#saves-button').click();
          await page.locator('#hardware').selectOption(hardware);
          await expect.poll(() => page.evaluate(() => window.lumacart.hardware())).toBe(hardware);
          await page.locator('#saves-button').click();  // the panel closed again, off the screen
          await expect(page.locator('#saves')).toBeHidden();
        }
        if (c.image !== demoImage) {
          await page.locator('#open').setInputFiles(c.image);
          await expect.poll(() => page.evaluate(() => window.lumacart.title())).not.toBe('LUMACART DEMO');
        }
        expect(await page.evaluate(() => window.lumacart.hardware())).toBe(hardware);
        await page.evaluate(() => window.lumacart.pause());
        await runPhases(page, [{ cycles: want.cycles }], async () => {});
        expect(await page.evaluate(() => window.lumacart.lcdFrames())).toBeGreaterThan(0);
        expect(firstDifference(await pageFrame(page), want.grey)).toBeNull();
        const factor = await expectCanvasShows(page, want.grey);
        // The largest whole factor that leaves the rest of the page in the 1000x800 viewport.
        expect(factor).toBeGreaterThanOrEqual(3);
        const overflow = await page.evaluate(() => document.documentElement.scrollHeight - innerHeight);
        expect(overflow).toBeLessThanOrEqual(0);
      });
  }
}

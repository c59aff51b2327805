// The page's picture against the headless runner's, pixel for pixel.
import { test, expect, openPage, headlessFrame, runPhases, pageFrame, firstDifference,
         expectCanvasShows } from './support.js';

// The runner's --frames counts frames of 69905 cycles, the page LCD frames of
// about 70224; the page runs the LCD frames that end by the runner's last
// cycle, so both hold the last frame the LCD finished by then. 40 frames:
// just after the demo turns the LCD on; 301: the scene well under way.
for (const frames of [40, 301]) {
  test(`the frame at the runner's frame ${frames} and the canvas that shows it`, async ({ page }) => {
    const want = headlessFrame(frames);
    await openPage(page);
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

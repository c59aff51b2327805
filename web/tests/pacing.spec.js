// Pacing: the page runs 59.73 LCD frames a second of elapsed time whatever
// the display's refresh rate, catches up only a few frames after a stall and
// stops while the tab is hidden or the page is paused. The browser's
// animation frames are driven by the test, with made-up times.
import { test, expect, openPage } from './support.js';

const kFrameMs = (1000 * 154 * 456) / 4194304;

test.beforeEach(async ({ page }) => {
  await page.addInitScript(() => {
    const callbacks = new Map();
    let next = 1;
    let hidden = false;
    window.requestAnimationFrame = (callback) => { callbacks.set(next, callback); return next++; };
    window.cancelAnimationFrame = (id) => { callbacks.delete(id); };
    // Runs one animation frame at time (ms); returns how many callbacks it ran.
    window.animate = (time) => {
      const due = [...callbacks.values()];
      callbacks.clear();
      for (const callback of due) callback(time);
      return due.length;
    };
    Object.defineProperty(document, 'visibilityState', { get: () => (hidden ? 'hidden' : 'visible') });
    window.setHidden = (value) => {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    };
  });
  await openPage(page);
});

// Frames the page runs over the animation frames at times from..to every period ms.
function framesOver(page, from, to, period) {
  return page.evaluate(({ from, to, period }) => {
    const before = window.lumacart.work().frames;
    for (let time = from; time <= to + 1e-9; time += period) window.animate(time);
    return window.lumacart.work().frames - before;
  }, { from, to, period });
}

for (const hz of [60, 120, 144]) {
  test(`at ${hz} Hz ten seconds run 597 frames`, async ({ page }) => {
    const period = 1000 / hz;
    await framesOver(page, 0, 0, period);  // the first animation frame after the load
    const frames = await framesOver(page, period, 10_000, period);
    expect(Math.abs(frames - 10_000 / kFrameMs)).toBeLessThanOrEqual(1);
  });
}

test('a long stall is followed by a few frames, not hundreds', async ({ page }) => {
  await framesOver(page, 0, 1000, 1000 / 60);
  const frames = await framesOver(page, 6000, 6000, 1);  // five seconds late
  expect(frames).toBeGreaterThanOrEqual(1);
  expect(frames).toBeLessThanOrEqual(3);
  expect(await framesOver(page, 6000 + 1000 / 60, 7000, 1000 / 60)).toBeLessThanOrEqual(61);
});

test('nothing runs while the tab is hidden or the page is paused', async ({ page }) => {
  await framesOver(page, 0, 1000, 1000 / 60);
  await page.evaluate(() => window.setHidden(true));
  expect(await framesOver(page, 1000, 5000, 1000 / 60)).toBe(0);
  await page.evaluate(() => window.setHidden(false));
  // Back in view it goes on at its pace, with no catching up on the hidden time.
  const shown = await framesOver(page, 5000, 6000, 1000 / 60);
  expect(shown).toBeGreaterThanOrEqual(59);
  expect(shown).toBeLessThanOrEqual(61);

  await page.locator('#pause').click();
  await expect(page.locator('#status')).toContainText('paused');
  expect(await framesOver(page, 6000, 8000, 1000 / 60)).toBe(0);
  await page.locator('#pause').click();
  await expect(page.locator('#pause')).toHaveText('Pause');
  const frames = await framesOver(page, 8000, 9000, 1000 / 60);
  expect(frames).toBeGreaterThanOrEqual(59);
  expect(frames).toBeLessThanOrEqual(61);
});

// Fast-forward: while Space or the pad's » is held, four frames for each that
// time asks for, and a stall caught up no further than four times as far.
test('fast-forward held runs four times the frames, and stops on release', async ({ page }) => {
  const period = 1000 / 60;
  const fourfold = 4 * (10_000 / kFrameMs);
  await framesOver(page, 0, 0, period);
  await page.keyboard.down(' ');
  expect(await page.evaluate(() => window.lumacart.fast())).toBe(true);
  expect(Math.abs(await framesOver(page, period, 10_000, period) - fourfold)).toBeLessThanOrEqual(2);
  await page.keyboard.up(' ');
  expect(await page.evaluate(() => window.lumacart.fast())).toBe(false);
  expect(Math.abs(await framesOver(page, 10_000 + period, 20_000, period) - 10_000 / kFrameMs))
    .toBeLessThanOrEqual(2);

  const button = await page.locator('#pad [data-button=fast]').boundingBox();
  await page.mouse.move(button.x + button.width / 2, button.y + button.height / 2);
  await page.mouse.down();
  expect(await page.evaluate(() => window.lumacart.fast())).toBe(true);
  expect(Math.abs(await framesOver(page, 20_000 + period, 30_000, period) - fourfold))
    .toBeLessThanOrEqual(2);
  const afterStall = await framesOver(page, 40_000, 40_000, 1);
  expect(afterStall).toBeGreaterThan(3);
  expect(afterStall).toBeLessThanOrEqual(4 * 3);
  await page.mouse.up();
  expect(await page.evaluate(() => window.lumacart.fast())).toBe(false);
});

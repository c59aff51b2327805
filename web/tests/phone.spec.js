// The page on a phone held upright and sideways: every control inside the
// viewport, not covered by another and at least 44x44 CSS pixels (a
// finger's size), the header's buttons in one row, no scrolling either way,
// the picture at least twice the LCD's size, sideways the pad beside the
// picture; the saves panel fits too, and two fingers on Left and A hold both.
import { test, expect, openPage } from './support.js';

const phones = [
  { name: 'portrait', viewport: { width: 390, height: 844 } },
  { name: 'landscape', viewport: { width: 844, height: 390 } },
];

// Each visible control of the selector: its box, and whether the point at
// its centre is the control itself.
function controls(page, selector) {
  return page.evaluate((selector) => [...document.querySelectorAll(selector)]
    .filter((element) => element.getClientRects().length > 0)
    .map((element) => {
      const box = element.getBoundingClientRect();
      const hit = document.elementFromPoint(box.x + box.width / 2, box.y + box.height / 2);
      return { name: element.id || element.dataset.button || element.textContent.trim(),
               left: box.left, right: box.right, top: box.top, bottom: box.bottom,
               width: box.width, height: box.height,
               onTop: hit === element || element.contains(hit) };
    }), selector);
}

function expectInside(list, viewport) {
  for (const c of list) {
    expect(c.left >= 0 && c.top >= 0 && c.right <= viewport.width && c.bottom <= viewport.height,
      `${c.name} at ${c.left},${c.top}-${c.right},${c.bottom}`).toBe(true);
    expect(c.onTop, `${c.name} is not covered`).toBe(true);
    expect(c.width >= 44 && c.height >= 44, `${c.name} is ${c.width}x${c.height}`).toBe(true);
  }
}

for (const phone of phones) {
  test.describe(`a phone held ${phone.name}`, () => {
    test.use({ viewport: phone.viewport, deviceScaleFactor: 3, isMobile: true, hasTouch: true });

    test('every control is on the screen beside a picture twice the LCD', async ({ page }, testInfo) => {
      await openPage(page);
      const header = await controls(page, 'header button');
      const pad = await controls(page, '#pad button');
      expect(pad.length).toBe(9);
      expectInside([...header, ...pad], phone.viewport);
      expect(header.length).toBeGreaterThanOrEqual(5);
      const rows = new Set(header.map((c) => Math.round(c.top)));
      expect([...rows], 'the header\'s buttons in one row').toHaveLength(1);
      const scroll = await page.evaluate(() => ({
        x: document.documentElement.scrollWidth - document.documentElement.clientWidth,
        y: document.documentElement.scrollHeight - document.documentElement.clientHeight,
      }));
      expect(scroll).toEqual({ x: 0, y: 0 });

      const picture = await page.locator('#screen').boundingBox();
      expect(picture.width).toBeGreaterThanOrEqual(320);
      expect(picture.height).toBeGreaterThanOrEqual(288);
      expect(picture.width * 3 % 160, 'a whole number of device pixels for each LCD pixel').toBe(0);
      const [dpad, ab] = [await page.locator('.dpad').boundingBox(), await page.locator('.ab').boundingBox()];
      if (phone.name === 'landscape') {
        expect(dpad.x + dpad.width).toBeLessThanOrEqual(picture.x);
        expect(ab.x).toBeGreaterThanOrEqual(picture.x + picture.width);
      } else {
        expect(dpad.y).toBeGreaterThanOrEqual(picture.y + picture.height);
      }
      await page.screenshot({ path: testInfo.outputPath(`${phone.name}.png`) });

      await page.locator('#saves-button').tap();
      await expect(page.locator('#saves')).toBeVisible();
      expectInside(await controls(page, '#saves button, #saves select'), phone.viewport);
      await page.screenshot({ path: testInfo.outputPath(`${phone.name}-saves.png`) });
      await page.locator('#saves-close').tap();
      await expect(page.locator('#saves')).toBeHidden();
    });

    test('two fingers hold Left and A', async ({ page }) => {
      await openPage(page);
      const client = await page.context().newCDPSession(page);
      const centre = async (button) => {
        const box = await page.locator(`#pad [data-button=${button}]`).boundingBox();
        return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
      };
      const [left, a] = [await centre('left'), await centre('a')];
      await client.send('Input.dispatchTouchEvent', {
        type: 'touchStart', touchPoints: [{ ...left, id: 1 }, { ...a, id: 2 }],
      });
      await expect.poll(() => page.evaluate(() => window.lumacart.held())).toBe(0x20 | 0x01);
      await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
      await expect.poll(() => page.evaluate(() => window.lumacart.held())).toBe(0);
    });
  });
}

// Buttons held on the page move the demo's player as the runner's --hold does.
import { test, expect, openPage, demoImage, headlessFrame, headlessCycles, runPhases, pageFrame,
         firstDifference, kVisibleCycles } from './support.js';

// The runner presses before its frame FROM and releases after its frame TO;
// the page presses and releases between the LCD frames that end by those
// points, which the demo reads in the same V-blank as long as each point
// falls on the LCD's visible lines (checked below).
// The runner runs the page's own default, the full hardware.
const kPageHardware = ['--hardware', 'full'];

async function expectHoldMatches(page, holds, from, to, frames, press, release) {
  const want = headlessFrame(frames, holds, demoImage, kPageHardware);
  expect(firstDifference(want.grey, headlessFrame(frames, [], demoImage, kPageHardware).grey),
    'the hold changes the picture').not.toBeNull();
  const points = [headlessCycles(from - 1, holds, demoImage, kPageHardware),
                  headlessCycles(to, holds, demoImage, kPageHardware)];
  await openPage(page);
  await page.evaluate(() => window.lumacart.pause());
  const reached = await runPhases(page, [
    { cycles: points[0], action: press },
    { cycles: points[1], action: release },
    { cycles: want.cycles },
  ], release);
  for (let i = 0; i < 2; ++i)
    expect(points[i] - reached[i], `the button change ${i} lands on the visible lines`)
      .toBeLessThan(kVisibleCycles);
  expect(firstDifference(await pageFrame(page), want.grey)).toBeNull();
}

test('holding ArrowRight moves the player as --hold right does', async ({ page }) => {
  await expectHoldMatches(page, ['right:20:50'], 20, 50, 80,
    () => page.keyboard.down('ArrowRight'), () => page.keyboard.up('ArrowRight'));
});

// Two keys at a time, each pair telling its two buttons apart from the other pair's.
for (const [keys, buttons] of [[['z', 'w'], ['a', 'select']], [['x', 'q'], ['b', 'start']]]) {
  test(`the keys ${keys.join(' and ')} are ${buttons.join(' and ')}`, async ({ page }) => {
    await expectHoldMatches(page, buttons.map((button) => `${button}:30:50`), 30, 50, 56,
      async () => { for (const key of keys) await page.keyboard.down(key); },
      async () => { for (const key of keys) await page.keyboard.up(key); });
  });
}

test('the on-screen Right button does the same with the mouse', async ({ page }) => {
  await expectHoldMatches(page, ['right:20:50'], 20, 50, 80,
    async () => {
      const box = await page.locator('#pad [data-button=right]').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
    },
    () => page.mouse.up());
});

test.describe('with a touch screen', () => {
  test.use({ hasTouch: true });

  test('two fingers hold Right and Down at once', async ({ page }) => {
    const client = await page.context().newCDPSession(page);
    const centre = async (button) => {
      const box = await page.locator(`#pad [data-button=${button}]`).boundingBox();
      return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    };
    let touching = false;
    await expectHoldMatches(page, ['right:20:50', 'down:20:50'], 20, 50, 80,
      async () => {
        const [right, down] = [await centre('right'), await centre('down')];
        await client.send('Input.dispatchTouchEvent', {
          type: 'touchStart', touchPoints: [{ ...right, id: 1 }, { ...down, id: 2 }],
        });
        touching = true;
        await expect(page.locator('#pad button.held')).toHaveCount(2);
      },
      async () => {
        if (!touching) return;
        await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
        touching = false;
        await expect(page.locator('#pad button.held')).toHaveCount(0);
      });
  });
});

test('a press prints JOYPAD on the browser console, a repeated press again', async ({ page }) => {
  await openPage(page);
  // The demo drops what was requested while it starts, before its first frame.
  await expect.poll(() => page.evaluate(() => window.lumacart.lcdFrames())).toBeGreaterThan(5);
  let line = page.waitForEvent('console', (message) => message.text() === 'JOYPAD');
  await page.keyboard.down('ArrowUp');
  expect((await line).type()).toBe('log');
  // As in the window, every press the keyboard sends while a key is held asks again.
  line = page.waitForEvent('console', (message) => message.text() === 'JOYPAD');
  const client = await page.context().newCDPSession(page);
  await client.send('Input.dispatchKeyEvent', {
    type: 'keyDown', key: 'ArrowUp', code: 'ArrowUp', windowsVirtualKeyCode: 38, autoRepeat: true,
  });
  await line;
  await page.keyboard.up('ArrowUp');
});

// Gamepads of the standard mapping, made up in the page: each button and
// stick direction holds its joypad button; a pad of another mapping is not read.
test.describe('with a gamepad', () => {
  test.beforeEach(async ({ page }) => {
    await page.addInitScript(() => {
      const pad = (mapping) => ({
        connected: true, mapping,
        buttons: Array.from({ length: 17 }, () => ({ pressed: false, value: 0 })),
        axes: [0, 0, 0, 0],
      });
      window.gamepads = [pad('standard'), pad('')];
      navigator.getGamepads = () => window.gamepads;
    });
    await openPage(page);
  });

  const cases = [
    { name: 'the right face button is A', press: { button: 1 }, held: 0x01 },
    { name: 'the bottom face button is B', press: { button: 0 }, held: 0x02 },
    { name: 'Back is Select', press: { button: 8 }, held: 0x04 },
    { name: 'Start is Start', press: { button: 9 }, held: 0x08 },
    { name: 'the d-pad up and left', press: { button: [12, 14] }, held: 0x40 | 0x20 },
    { name: 'the d-pad down and right', press: { button: [13, 15] }, held: 0x80 | 0x10 },
    { name: 'the stick right and up', press: { axes: [0.9, -0.9] }, held: 0x10 | 0x40 },
    { name: 'the stick barely moved', press: { axes: [0.3, 0.4] }, held: 0 },
    { name: 'a pad of no standard mapping', press: { button: 1, pad: 1 }, held: 0 },
  ];
  for (const c of cases) {
    test(c.name, async ({ page }) => {
      await page.evaluate((press) => {
        const pad = window.gamepads[press.pad || 0];
        for (const b of [press.button ?? []].flat()) pad.buttons[b] = { pressed: true, value: 1 };
        if (press.axes) pad.axes = [...press.axes, 0, 0];
      }, c.press);
      // Read on the animation frames after, while the page runs.
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      await expect.poll(() => page.evaluate(() => window.lumacart.held())).toBe(c.held);
      await page.evaluate(() => { for (const pad of window.gamepads) pad.buttons.forEach((b) => { b.pressed = false; }); window.gamepads[0].axes = [0, 0, 0, 0]; });
      await expect.poll(() => page.evaluate(() => window.lumacart.held())).toBe(0);
    });
  }

  test('the right trigger fast-forwards while held', async ({ page }) => {
    await page.evaluate(() => { window.gamepads[0].buttons[7] = { pressed: true, value: 1 }; });
    await expect.poll(() => page.evaluate(() => window.lumacart.fast())).toBe(true);
    await expect(page.locator('#pad [data-button=fast]')).toHaveClass(/held/);
    await page.evaluate(() => { window.gamepads[0].buttons[7] = { pressed: false, value: 0 }; });
    await expect.poll(() => page.evaluate(() => window.lumacart.fast())).toBe(false);
  });
});

test('the fullscreen button puts the whole page in full screen and back', async ({ page }) => {
  await openPage(page);
  await page.locator('#fullscreen').click();
  await expect.poll(() => page.evaluate(() => document.fullscreenElement === document.documentElement))
    .toBe(true);
  await expect(page.locator('#fullscreen')).toHaveText('Exit full screen');
  await page.locator('#fullscreen').click();
  await expect.poll(() => page.evaluate(() => document.fullscreenElement)).toBeNull();
  await expect(page.locator('#fullscreen')).toHaveText('Fullscreen');
});

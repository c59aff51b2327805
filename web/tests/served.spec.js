// The served folder holds the page's own files and nothing of the build:
// each file in it is one the page asks for as it starts and plays sound, and
// it asks for nothing else.
import { readdirSync } from 'node:fs';
import { test, expect, openPage, pageDir } from './support.js';

test('the served folder holds exactly the files the page loads', async ({ page, context }) => {
  const asked = new Set();
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    asked.add(url.pathname === '/' ? 'index.html' : url.pathname.slice(1));
    return route.continue();
  });
  await openPage(page);
  await page.locator('#screen').click();  // the sound starts, with its player
  await expect.poll(() => page.evaluate(() => window.lumacart.audioState())).toBe('running');
  // The player's module is fetched by the audio worklet, which Playwright does
  // not see; the context runs only once that module is in.
  asked.add('audio-worklet.js');
  expect([...asked].sort()).toEqual(readdirSync(pageDir).sort());
});

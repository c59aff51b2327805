// The page's browser tests: Debian's chromium against the page that
// `tools/web serve` serves on 127.0.0.1; tools/web test sets the variables.
import { defineConfig } from '@playwright/test';

for (const name of ['LUMACART_CHROMIUM', 'LUMACART_WEB_DIR', 'LUMACART_HEADLESS', 'LUMACART_WEB_PORT'])
  if (!process.env[name]) throw new Error(`${name} is not set: run the tests with tools/web test`);
const port = Number(process.env.LUMACART_WEB_PORT);

export default defineConfig({
  testDir: 'tests',
  timeout: 60_000,
  workers: 2,
  reporter: 'list',
  forbidOnly: true,
  use: {
    baseURL: `http://127.0.0.1:${port}/`,
    viewport: { width: 1000, height: 800 },
    deviceScaleFactor: 1,
    browserName: 'chromium',
    launchOptions: {
      executablePath: process.env.LUMACART_CHROMIUM,
      // Playwright gives each browser a fresh profile folder of its own.
      args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
             '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    },
    // The sandbox needs user namespaces that root does not get; anyone else keeps it.
    chromiumSandbox: process.getuid() !== 0,
  },
  webServer: {
    command: `../tools/web serve ${port}`,
    url: `http://127.0.0.1:${port}/`,
    env: { LUMACART_WEB_BUILT: '1' },
    reuseExistingServer: false,
    stdout: 'ignore',
    stderr: 'ignore',  // a line for every request
  },
});

// The global style sheet as the browser applies it: the header keeps the terminal and user
// names at the window's minimum width and hides them only below 880px.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer } from '../harness.mjs';

describe('global style sheet', () => {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launchBrowser();
    await browser.page.goto(server.url, { waitUntil: 'load' });
    await browser.page.waitForFunction(() => document.styleSheets.length > 0);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
  });

  // Lays out a bare header row with the name elements and reads what the sheet made of them.
  async function headerAt(width) {
    const { page } = browser;
    await page.setViewportSize({ width, height: 650 });
    return page.evaluate(() => {
      document.getElementById('__probe')?.remove();
      const probe = document.createElement('div');
      probe.id = '__probe';
      probe.innerHTML =
        '<div class="desktop-row1"><span class="desktop-terminal-pill"><span class="desktop-terminal-name">Lab 1</span></span>' +
        '<button class="desktop-user-btn"><span class="desktop-user-name">Ada Admin</span></button></div>' +
        '<div class="desktop-row2"><div class="desktop-search-container"></div></div>';
      document.body.append(probe);
      const css = (sel) => getComputedStyle(probe.querySelector(sel));
      return {
        terminalName: css('.desktop-terminal-name').display,
        userName: css('.desktop-user-name').display,
        userNameMax: css('.desktop-user-name').maxWidth,
        row1Padding: css('.desktop-row1').paddingLeft,
        searchMax: css('.desktop-search-container').maxWidth,
      };
    });
  }

  it('applies the width breakpoints', async () => {
    const rows = [
      { width: 1280, terminalName: 'block', userName: 'block', userNameMax: '105px', row1Padding: '16px', searchMax: '480px' },
      { width: 1000, terminalName: 'block', userName: 'block', userNameMax: '105px', row1Padding: '12px', searchMax: '340px' },
      { width: 900, terminalName: 'block', userName: 'block', userNameMax: '75px', row1Padding: '12px', searchMax: '340px' },
      { width: 870, terminalName: 'none', userName: 'none', userNameMax: '75px', row1Padding: '12px', searchMax: '100%' },
    ];
    for (const { width, ...expected } of rows) {
      assert.deepEqual(await headerAt(width), expected, `at ${width}px`);
    }
  });

  it('defines the design tokens on the root element', async () => {
    const tokens = await browser.page.evaluate(() => {
      const style = getComputedStyle(document.documentElement);
      return ['--primary', '--bg-main', '--text-primary', '--danger', '--border'].map((t) =>
        style.getPropertyValue(t).trim(),
      );
    });
    assert.deepEqual(tokens, ['#4f46e5', '#f8fafc', '#0f172a', '#ef4444', '#e2e8f0']);
  });
});

// The browser's console stays clean while an administrator works: from the first load of the
// sign-in screen (whose photo cache asks for photos not yet stored, each an expected refusal)
// through the help centre, the sign-in and the USB export centre, the page logs no error and no
// request of the bridge fails. A command's refusal is an answer of the bridge, never a failed
// request. One program start.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOk as invoke, launchBrowser, startServer, submitSignIn, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

// What is expected and said on purpose: the window-level full-screen request, which only the
// desktop window's permission set decides (the loopback host refuses it like the window does).
const ALLOWED = [/window\.set_fullscreen not allowed on window main/];

describe('a clean console', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;
  const failed = [];
  const refusals = [];

  before(async () => {
    fake = await startFakeServer({ students: 3 });
    server = await startServer();
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '6c2d9c1e-8a4d-4e6f-9b2a-1c3d5e7f9a0b', terminalLabel: 'Lab D - PC 01', terminalLocation: 'ICT Lab D',
    });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(buildSchool({ baseUrl: fake.url, students: 3 })) });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    page.on('requestfailed', (r) => failed.push(`${r.method()} ${r.url()} ${r.failure()?.errorText}`));
    page.on('response', async (r) => {
      if (r.status() >= 400) failed.push(`${r.status()} ${r.request().method()} ${r.url()}`);
      else if (r.url().includes('/__bridge/invoke/') && r.headers()['x-bridge-outcome'] === 'rejected') refusals.push(r.url());
    });
    await page.addInitScript((url) => localStorage.setItem('tavrin_dev_api_url', url), fake.url);
    await page.setViewportSize({ width: 1280, height: 860 });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('sign-in screen, help centre, administrator sign-in and USB export centre log no error', async () => {
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
    await page.getByRole('button', { name: /Help & Handbook/ }).click();
    const help = page.getByRole('dialog', { name: 'Help Center' });
    await help.waitFor();
    await help.getByLabel('Search help').fill('offline mode');
    await help.getByText(/Found \d+ articles? matching/).waitFor();
    await page.keyboard.press('Escape');
    await help.waitFor({ state: 'detached' });

    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    const header = page.locator('header.desktop-header-two-row');
    await header.waitFor();
    await page.getByRole('heading', { name: 'CBT Administrator Workspace' }).waitFor();

    await header.getByRole('button', { name: /^Results\b/ }).click();
    await header.getByRole('menuitem', { name: /USB Result Export Center/ }).click();
    await page.getByRole('heading', { name: 'USB Result Export Center' }).waitFor();
    await page.getByText('Station: Lab D - PC 01').waitFor();

    await header.getByRole('button', { name: 'Help', exact: true }).click();
    await page.getByRole('heading', { name: 'Tavrin CBT Help Center' }).waitFor();
    // Let the last calls of the screens (photo look-ups, lists) come back.
    await page.waitForLoadState('networkidle');

    const errors = log.console.filter((line) => line.startsWith('error:') && !ALLOWED.some((re) => re.test(line)));
    assert.deepEqual(errors, [], 'console errors');
    assert.deepEqual(log.errors, [], 'uncaught errors');
    assert.deepEqual(failed, [], 'failed requests');
    // The photo cache's look-ups were refused as the page expects: answers, not failures.
    assert.ok(refusals.some((url) => url.endsWith('/get_local_file_path')), `refusals: ${refusals}`);
  });
});

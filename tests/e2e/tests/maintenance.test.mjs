// Terminal maintenance in the real page, one program start: the administrator checks for
// updates against the fake server, a release whose digest does not match is refused, the
// matching one is written and started (its marker file appears), a download that stalls can be
// cancelled; then the terminal is reset
// and comes back to the first-run setup with nothing of the old school left.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { invokeOk as invoke, launchBrowser, startServer, submitSignIn, until, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

describe('terminal maintenance', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  before(async () => {
    fake = await startFakeServer({ students: 3 });
    server = await startServer();
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d', terminalLabel: 'Lab E - PC 03', terminalLocation: 'ICT Lab E',
    });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(buildSchool({ baseUrl: fake.url, students: 3 })) });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await page.addInitScript((url) => { if (!sessionStorage.getItem('seeded')) { localStorage.setItem('tavrin_dev_api_url', url); sessionStorage.setItem('seeded', '1'); } }, fake.url);
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await page.locator('header.desktop-header-two-row').waitFor();
    await ownCheckAnswered(0);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  const header = () => page.locator('header.desktop-header-two-row');
  // A few seconds after the header appears it looks for a release by itself. A release set
  // before that answer would open the dialog on its own, under a click aimed at the header's
  // menu: each test sets its release only once the header's own check (`since` counts the
  // checks before) has been answered, with no release then.
  async function ownCheckAnswered(since) {
    await until("the header's own update check", () => fake.updates.checks().length > since);
  }
  let checksBeforeReload = 0;
  // After a reload the administrator may be back at the sign-in screen.
  async function signedIn() {
    if (await header().isVisible()) return;
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await header().waitFor();
  }

  async function checkForUpdates() {
    await header().getByRole('button', { name: 'System', exact: true }).click();
    await header().getByRole('menuitem', { name: /Check for Updates/ }).click();
    return page.getByRole('dialog', { name: 'Update Available' });
  }

  it('a wrong digest starts nothing and says why; the right one starts the installer', async () => {
    const marker = join(server.root, 'installer-marker');
    fake.updates.setRelease({ version: '1.2.0', markerPath: marker, digest: 'wrong' });
    let dialog = await checkForUpdates();
    await dialog.getByText('v1.2.0 ★').waitFor();
    await dialog.getByRole('button', { name: 'Download & Install Update' }).click();
    await dialog.getByText(/Cryptographic SHA-256 verification failed!/).waitFor();
    assert.equal(existsSync(marker), false, 'the mismatching installer was not started');
    const check = fake.updates.checks().at(-1);
    assert.equal(check.platform, 'linux');
    assert.ok(['x64', 'arm64'].includes(check.architecture));
    await dialog.getByRole('button', { name: 'Later' }).click();

    fake.updates.setRelease({ version: '1.2.0', markerPath: marker, digest: 'right' });
    dialog = await checkForUpdates();
    await dialog.getByRole('button', { name: 'Download & Install Update' }).click();
    await dialog.getByText('Installer Ready!').waitFor();
    await until('the installer writes its marker', () => existsSync(marker));
    assert.ok(existsSync(join(server.appDir, 'storage', 'updates', 'tavrin-cbt-setup-1.2.0.AppImage')));
    // Leave the done view without ending the program: the page is reloaded below, and the
    // header that comes back finds no release.
    fake.updates.setRelease(null);
    checksBeforeReload = fake.updates.checks().length;
    await page.reload();
    // The page comes back signed in or on the sign-in screen; the next test handles either.
    await page.locator('header.desktop-header-two-row, #identifier').first().waitFor();
  });

  it('a download that stalls after its headers can be cancelled, and the workspace is usable again', async () => {
    await signedIn();
    await ownCheckAnswered(checksBeforeReload);
    const marker = join(server.root, 'stalled-marker');
    fake.updates.setRelease({ version: '1.3.0', markerPath: marker, digest: 'right', stall: true });
    const began = fake.updates.downloads();
    const dialog = await checkForUpdates();
    await dialog.getByRole('button', { name: 'Download & Install Update' }).click();
    await dialog.getByText(/Downloading installer: .*\(27%\)/).waitFor();
    assert.equal(fake.updates.downloads(), began + 1);
    // The held download goes on; no later check of the header offers the release again.
    fake.updates.setRelease(null);
    await dialog.getByRole('button', { name: 'Cancel Download' }).click();
    await dialog.getByText('The installer download was cancelled.').waitFor();
    await dialog.getByRole('button', { name: 'Later' }).click();
    await dialog.waitFor({ state: 'detached' });
    // The workspace answers again: a menu of the header opens and leads to a screen.
    await header().getByRole('button', { name: 'System', exact: true }).click();
    await header().getByRole('menuitem', { name: /^Settings/ }).click();
    await page.getByRole('button', { name: 'Save Computer Name' }).waitFor();
    assert.equal(existsSync(marker), false, 'nothing was started');
    assert.equal(existsSync(join(server.appDir, 'storage', 'updates', 'tavrin-cbt-setup-1.3.0.AppImage')), false, 'nothing was written');
  });

  it('a reset lands on the first-run setup and the old roster cannot sign in', async () => {
    await signedIn();
    await header().getByRole('button', { name: 'System', exact: true }).click();
    await header().getByRole('menuitem', { name: /^Settings/ }).click();
    await page.getByRole('button', { name: 'Reset Terminal', exact: true }).click();
    const dialog = page.getByRole('dialog', { name: 'Reset Terminal' });
    await dialog.getByRole('button', { name: 'Continue to Reset →' }).click();
    await page.getByLabel('Type RESET to confirm *').fill('RESET');
    await page.getByRole('dialog', { name: 'Final Confirmation' }).getByRole('button', { name: 'Reset Terminal' }).click();
    await page.getByRole('heading', { name: 'Set Up This CBT Computer' }).waitFor();

    assert.equal(await page.evaluate(() => localStorage.length), 0, 'local storage is empty');
    assert.equal(await page.evaluate(() => sessionStorage.getItem('seeded')), '1', 'session storage is kept');
    assert.equal(await invoke(server, 'get_terminal_identity'), null);
    const school = await invoke(server, 'db_get_school_data');
    const storage = join(server.appDir, 'storage');
    assert.deepEqual(existsSync(storage) ? readdirSync(storage) : [], [], 'storage is empty');
    assert.ok(school === null || school === '' || !String(school).includes('admin@hillcrest.test'), 'no roster is left');

    // Registered anew, the terminal knows nobody of the old school.
    await page.locator('#terminalName').fill('Fresh PC');
    await page.getByRole('button', { name: /Continue to Review/ }).click();
    await page.getByRole('button', { name: /Register This Computer/ }).click();
    await page.getByRole('button', { name: /Launch Examination Portal/ }).click();
    await page.locator('#identifier').waitFor();
    await submitSignIn(page, 'admin@hillcrest.test', 'admin-pass');
    await page.getByRole('alert').first().waitFor();
    assert.equal(await header().count(), 0, 'the old administrator is not signed in');
    assert.deepEqual(log.errors ?? [], []);
  });
});

// Deployment packages and payload archives in the real page: a payload archive brings a school
// onto a fresh terminal from the sign-in screen (a wrong password writes nothing), and an
// administrator installs an encrypted deployment package on the deployment tab, while a
// package of another school is refused. Packages are built with `zip -P` and signed with a
// test signing key handed to the program.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, makeDeploymentPackage, post, startServer, submitSignIn, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const SIGNING_KEY = 'e2e_deployment_signing_key1';
let fileDir;

function envelope(manifest, payload) {
  const payloadBase64 = Buffer.from(JSON.stringify(payload)).toString('base64');
  const signature = createHmac('sha256', SIGNING_KEY).update(payloadBase64).digest('hex');
  return JSON.stringify({ manifest, payload_base64: payloadBase64, signature });
}

// A ZIP of data.json and photos, every entry encrypted with `password` (traditional ZIP).
function zipFile(name, dataJson, photos, password) {
  const dir = mkdtempSync(join(fileDir, 'pkg-'));
  writeFileSync(join(dir, 'data.json'), dataJson);
  for (const [path, content] of Object.entries(photos)) {
    mkdirSync(join(dir, path, '..'), { recursive: true });
    writeFileSync(join(dir, path), content);
  }
  const out = join(fileDir, name);
  execFileSync('zip', ['-q', '-P', password, out, 'data.json', ...Object.keys(photos)], { cwd: dir });
  return out;
}

async function invoke(server, command, args = {}) {
  const answer = await post(server, `/__bridge/invoke/${command}`, { body: JSON.stringify(args) });
  return { status: answer.status, rejected: answer.rejected, value: answer.text === '' ? null : JSON.parse(answer.text) };
}

describe('deployment packages and payload archives', () => {
  let fake;
  let server;
  let browser;
  let page;

  const header = () => page.locator('header.desktop-header-two-row');

  const signIn = (identifier, password) => submitSignIn(page, identifier, password);

  async function signOut() {
    if (await header().count()) {
      await header().locator('.desktop-user-btn').click();
      await page.getByRole('menuitem', { name: /Log Out Session/ }).dispatchEvent('click');
    } else {
      await page.getByRole('button', { name: 'Sign Out' }).click();
    }
    await page.locator('#identifier').waitFor();
  }

  before(async () => {
    fileDir = mkdtempSync(join(tmpdir(), 'tavrin-deploy-files-'));
    fake = await startFakeServer({ students: 3 });
    server = await startServer({ env: { TAVRIN_SIGNING_KEY: SIGNING_KEY } });
    await invoke(server, 'initialize_terminal', { terminalUuid: '7d1e4c2a-5b6f-4a3e-9c8d-2e1f0a9b8c7d', terminalLabel: 'Hall A - PC 01', terminalLocation: null });
    browser = await launchBrowser();
    page = browser.page;
    await watchPage(page);
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.addInitScript((url) => localStorage.setItem('tavrin_dev_api_url', url), fake.url);
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
    if (fileDir) rmSync(fileDir, { recursive: true, force: true });
  });

  it('a payload archive brings a school onto a fresh terminal; a wrong password writes nothing', async () => {
    const school = buildSchool({ baseUrl: fake.url, students: 2 });
    const archive = zipFile('hillcrest-usb.zip', envelope(undefined, school), {
      'students/1.jpg': 'photo-of-ada', 'staff/7.jpg': 'photo-of-kemi',
    }, 'usb-pass');

    await page.getByTestId('package-file-input').setInputFiles(archive);
    const dialog = page.getByRole('dialog', { name: 'ZIP Decryption Password' });
    await dialog.locator('#zipPass').fill('not-the-password');
    await dialog.getByRole('button', { name: 'Decrypt & Import' }).click();
    await dialog.getByRole('alert').filter({ hasText: 'Incorrect password for ZIP archive' }).waitFor();
    assert.equal((await invoke(server, 'db_get_school_data')).value, null, 'no school stored');
    assert.equal((await invoke(server, 'get_local_file_path', { filename: 'students/1.jpg' })).rejected, true, 'no photo written');

    await dialog.locator('#zipPass').fill('usb-pass');
    await dialog.getByRole('button', { name: 'Decrypt & Import' }).click();
    await page.getByText('School package and candidate photos decrypted and imported successfully! You can now log in offline.').waitFor();
    await page.getByRole('heading', { name: 'Hillcrest Academy' }).waitFor();
    assert.equal((await invoke(server, 'get_local_file_path', { filename: 'students/1.jpg' })).rejected, false);

    // The stored roster answers the next sign-in when the server refuses it.
    await fake.setMode('401');
    await signIn('STD/2026/001', '4821');
    await page.getByRole('main', { name: 'Candidate workspace' }).waitFor();
    await signOut();
    await fake.setMode('up');
  });

  it('an administrator installs an encrypted package; another school\'s package is refused', async () => {
    await signIn('admin@hillcrest.test', 'admin-pass');
    await header().waitFor();
    await header().getByRole('button', { name: 'Sync Center', exact: true }).click();
    await header().getByRole('menuitem', { name: /Deployments/ }).click();
    await page.getByRole('heading', { name: 'Current Active Deployment' }).waitFor();
    await page.getByText('No Deployment Package Installed').waitFor();

    const next = buildSchool({ baseUrl: fake.url, students: 3 });
    next.exams.push({ ...next.exams[0], id: 501, title: 'Physics Final Paper' });
    const manifest = {
      format: 'tavrin-deployment', format_version: 2, deployment_uuid: 'dep-hillcrest-0001', deployment_version: 1,
      school_id: 41, school_name: 'Hillcrest Academy', academic_session_name: '2026/2027', term: 2, title: 'Second Term Papers',
    };
    const pkg = zipFile('hillcrest-v1.tavrin', envelope(manifest, next), { 'students/3.jpg': 'photo-3' }, 'deploy-pass');
    const input = page.getByTestId('deployment-file-input');
    await input.setInputFiles(pkg);
    await page.getByRole('alert').filter({ hasText: 'Failed to decrypt deployment package. Please provide the correct decryption password.' }).waitFor();

    await page.getByLabel('Decryption password').fill('deploy-pass');
    await page.getByRole('button', { name: 'Verify / Unlock' }).click();
    await page.getByRole('heading', { name: 'Package Verification Succeeded' }).waitFor();
    await page.getByText('Second Term Papers').waitFor();
    await page.getByRole('button', { name: 'Install Deployment v1' }).click();
    await page.getByText('Deployment Version 1 successfully installed and activated.').first().waitFor();
    await page.getByRole('table', { name: 'Deployment history' }).getByText('Hillcrest Academy (2nd Term)').waitFor();
    assert.equal((await invoke(server, 'get_local_file_path', { filename: 'students/3.jpg' })).rejected, false);

    await header().getByRole('button', { name: 'Examinations', exact: true }).click();
    await page.getByRole('article', { name: 'Physics Final Paper' }).waitFor();

    await header().getByRole('button', { name: 'Sync Center', exact: true }).click();
    await header().getByRole('menuitem', { name: /Deployments/ }).click();
    const other = zipFile('other-school.zip', envelope({ ...manifest, deployment_uuid: 'dep-other', school_id: 99, school_name: 'Riverside College' }, { ...next, school: { ...next.school, id: 99 } }), {}, 'deploy-pass');
    await page.getByLabel('Decryption password').fill('deploy-pass');
    await input.setInputFiles(other);
    await page.getByRole('alert').filter({
      hasText: "School mismatch: This terminal is registered to 'Hillcrest Academy' (ID: 41), but the deployment package belongs to 'Riverside College' (ID: 99). Cross-school imports are prohibited.",
    }).waitFor();
    assert.equal((await invoke(server, 'db_get_deployment_history')).value.length, 1);
  });

  it('an 86 MB package is inspected and installed from the page with its progress shown, and its photos are on disk', async () => {
    // The school of 2,000 students with a photo each that a large school ships; built once.
    const pkg = makeDeploymentPackage(join(fileDir, 'hillcrest-v2-large.tavrin'), {
      mb: 86, schoolId: 41, schoolName: 'Hillcrest Academy', version: 2, signingKey: SIGNING_KEY,
    });
    assert.ok(statSync(pkg).size > 80e6);
    // Every progress line the page shows, however briefly.
    await page.evaluate(() => {
      window.__progress = [];
      new MutationObserver(() => {
        const text = document.querySelector('.dep-progress span')?.textContent;
        if (text && window.__progress.at(-1) !== text) window.__progress.push(text);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await page.getByLabel('Decryption password').fill('');
    await page.getByTestId('deployment-file-input').setInputFiles(pkg);
    const verified = page.getByRole('heading', { name: 'Package Verification Succeeded' });
    await verified.or(page.locator('.dep-error')).first().waitFor();
    // Read the error's text only when there is one: reading a missing element waits for it.
    const refusals = await page.locator('.dep-error').allTextContents();
    assert.deepEqual(refusals, []);
    await page.getByText('Version 1 → Version 2').waitFor();
    const shown = await page.evaluate(() => window.__progress);
    assert.ok(shown.some((t) => t.startsWith('Reading package file...')), `progress: ${shown}`);
    assert.ok(shown.includes('Checking package...'), `progress: ${shown}`);

    await page.getByRole('button', { name: 'Install Deployment v2' }).click();
    // Thousands of photos written durably: a busy disk may take a while.
    await page.getByText('Deployment Version 2 is now active and ready for examinations.').waitFor({ timeout: 180000 });
    for (const photo of ['students/1.jpg', 'students/2000.jpg', 'staff/150.jpg']) {
      const path = join(server.appDir, 'storage', photo);
      assert.ok(existsSync(path), path);
      assert.equal(statSync(path).size, 40 * 1024);
    }
    rmSync(pkg, { force: true });
  });
});

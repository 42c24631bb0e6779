// A deployment package or payload archive whose central directory names one entry's data
// hundreds of times is refused as malformed before anything is inflated: the command lock is
// held for moments, so a call the page sends meanwhile is answered, and nothing is stored.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser, makeDeploymentPackage, post, startServer, watchPage, within } from '../harness.mjs';

const SIGNING_KEY = 'e2e_overlap_signing_key';
const MALFORMED = 'The ZIP archive is malformed: some of its entries overlap one another. It is refused.';
// Generous on a busy machine; the refusal itself takes moments.
const REFUSED_WITHIN_MS = 60000;

// A call whose `zipBytes` travel beside the JSON text of the other arguments.
async function invokeWithBytes(server, command, args, bytes) {
  const json = Buffer.from(JSON.stringify(args));
  const response = await fetch(`${server.origin}/__bridge/invoke/${command}`, {
    method: 'POST',
    headers: {
      'X-Bridge-Token': server.token,
      'X-Bridge-Binary': `zipBytes=${bytes.length}`,
      'Content-Type': 'application/octet-stream',
    },
    body: Buffer.concat([json, bytes]),
  });
  const text = await response.text();
  return { status: response.status, rejected: response.headers.get('X-Bridge-Outcome') === 'rejected', value: JSON.parse(text) };
}

async function invoke(server, command, args = {}) {
  const answer = await post(server, `/__bridge/invoke/${command}`, { body: JSON.stringify(args) });
  return { status: answer.status, rejected: answer.rejected, value: answer.text === '' ? null : JSON.parse(answer.text) };
}

describe('archives whose entries overlap', () => {
  let server;
  let browser;
  let fileDir;
  let file;
  let bytes;

  before(async () => {
    fileDir = mkdtempSync(join(tmpdir(), 'tavrin-overlap-'));
    file = makeDeploymentPackage(join(fileDir, 'overlap.zip'), {
      mb: 0.2, schoolId: 4021, schoolName: 'Overlap Academy', signingKey: SIGNING_KEY, photoRecords: 400,
    });
    bytes = readFileSync(file);
    server = await startServer({ env: { TAVRIN_SIGNING_KEY: SIGNING_KEY } });
    await invoke(server, 'initialize_terminal', { terminalUuid: '3c9a1e5b-7d2f-4b8e-a6c1-9f0e2d4b6a8c', terminalLabel: 'Hall B - PC 02', terminalLocation: null });
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    if (fileDir) rmSync(fileDir, { recursive: true, force: true });
  });

  // The refusal, and a call sent while it is under way answered, both well within the bound.
  async function refusedWhileAnotherCallIsAnswered(command, args) {
    const started = Date.now();
    const refusal = invokeWithBytes(server, command, args, bytes);
    const meanwhile = await within(REFUSED_WITHIN_MS, invoke(server, 'db_get_school_data'), 'a call sent meanwhile');
    assert.equal(meanwhile.status, 200);
    assert.equal(meanwhile.rejected, false, JSON.stringify(meanwhile.value));
    const answer = await within(REFUSED_WITHIN_MS, refusal, `${command} of an archive whose entries overlap`);
    assert.equal(answer.rejected, true, JSON.stringify(answer.value));
    assert.equal(answer.value, MALFORMED);
    assert.ok(Date.now() - started < REFUSED_WITHIN_MS);
  }

  async function nothingStored() {
    assert.equal((await invoke(server, 'db_get_school_data')).value, null, 'no school stored');
    assert.equal((await invoke(server, 'get_local_file_path', { filename: 'students/1.jpg' })).rejected, true, 'no photo written');
  }

  it('a payload archive is refused as malformed, also on the sign-in screen', async () => {
    await refusedWhileAnotherCallIsAnswered('db_import_zip_payload', { password: '' });
    await nothingStored();

    browser = await launchBrowser();
    const { page } = browser;
    const log = await watchPage(page);
    await page.goto(server.url);
    await page.locator('#identifier').waitFor();
    await page.getByTestId('package-file-input').setInputFiles(file);
    const dialog = page.getByRole('dialog', { name: 'ZIP Decryption Password' });
    await dialog.locator('#zipPass').fill('any-password');
    await dialog.getByRole('button', { name: 'Decrypt & Import' }).click();
    const meanwhile = await within(
      REFUSED_WITHIN_MS,
      page.evaluate(() => window.__TAVRIN_PAGE_BRIDGE__.invoke('db_get_school_data', {})),
      'a call of the page while the archive is imported',
    );
    assert.equal(meanwhile, null);
    await dialog.getByRole('alert').filter({ hasText: MALFORMED }).waitFor({ timeout: REFUSED_WITHIN_MS });
    await nothingStored();
    assert.deepEqual(log.errors, []);
  });

  it('a deployment package is refused as malformed, on inspection and on installation', async () => {
    await refusedWhileAnotherCallIsAnswered('db_inspect_deployment_package', { password: null });
    await refusedWhileAnotherCallIsAnswered('db_install_deployment_package', { password: null, packageFilename: 'overlap.zip' });
    await nothingStored();
    assert.equal((await invoke(server, 'db_get_current_deployment')).value, null, 'no deployment recorded');
  });
});

// Archives whose every entry is sound but which would keep the command lock for many minutes
// with a few megabytes: copies of the end record in the comment (each one had the whole central
// directory read again) and photos nested a thousand folders deep (each one walked its whole path
// at every step). Either is answered within moments, with a call sent meanwhile answered.
describe('archives that would hold the command lock for long', () => {
  const SIGNING_KEY_HERE = 'e2e_long_hold_signing_key';
  let server;
  let fileDir;

  before(async () => {
    fileDir = mkdtempSync(join(tmpdir(), 'tavrin-long-hold-'));
    server = await startServer({ env: { TAVRIN_SIGNING_KEY: SIGNING_KEY_HERE } });
    await invoke(server, 'initialize_terminal', { terminalUuid: '5b2e8c1d-3f4a-4e6b-9c7d-1a2b3c4d5e6f', terminalLabel: 'Hall B - PC 03', terminalLocation: null });
  });

  after(async () => {
    await server?.stop();
    if (fileDir) rmSync(fileDir, { recursive: true, force: true });
  });

  async function answeredWhileAnotherCallIsAnswered(command, args, bytes) {
    const started = Date.now();
    const call = invokeWithBytes(server, command, args, bytes);
    const meanwhile = await within(REFUSED_WITHIN_MS, invoke(server, 'db_get_school_data'), 'a call sent meanwhile');
    assert.equal(meanwhile.status, 200);
    assert.equal(meanwhile.rejected, false, JSON.stringify(meanwhile.value));
    const answer = await within(REFUSED_WITHIN_MS, call, command);
    assert.ok(Date.now() - started < REFUSED_WITHIN_MS);
    return answer;
  }

  it('copies of the end record in the comment refuse the package and the payload archive as inconsistent', async () => {
    const bytes = readFileSync(makeDeploymentPackage(join(fileDir, 'ends.zip'), {
      mb: 0.2, schoolId: 4022, schoolName: 'Ends Academy', signingKey: SIGNING_KEY_HERE, emptyEntries: 20000, endRecordCopies: 2978,
    }));
    assert.ok(bytes.length < 2_500_000);
    const inspected = await answeredWhileAnotherCallIsAnswered('db_inspect_deployment_package', { password: null }, bytes);
    assert.deepEqual([inspected.rejected, inspected.value], [true, 'Invalid ZIP package format: Zip archive inconsistent']);
    const imported = await answeredWhileAnotherCallIsAnswered('db_import_zip_payload', { password: '' }, bytes);
    assert.deepEqual([imported.rejected, imported.value], [true, 'Zip archive inconsistent']);
    assert.equal((await invoke(server, 'db_get_school_data')).value, null, 'no school stored');
  });

  it('photos nested a thousand folders deep are passed over, the rest imported', async () => {
    const bytes = readFileSync(makeDeploymentPackage(join(fileDir, 'deep.zip'), {
      mb: 0.2, schoolId: 4023, schoolName: 'Deep Academy', signingKey: SIGNING_KEY_HERE, nestedPhotos: 400,
    }));
    const imported = await answeredWhileAnotherCallIsAnswered('db_import_zip_payload', { password: '' }, bytes);
    assert.deepEqual([imported.rejected, imported.value], [false, 'DATABASE SUCCESS: ZIP payload and photos imported successfully.']);
    assert.equal((await invoke(server, 'get_local_file_path', { filename: 'students/1.jpg' })).rejected, false, 'a photo stored');
    assert.equal((await invoke(server, 'get_local_file_path', { filename: `students/n0/${'a/'.repeat(1900)}p.jpg` })).rejected, true);
  });
});

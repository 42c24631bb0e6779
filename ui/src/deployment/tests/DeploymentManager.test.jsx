// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act } from 'react';

vi.mock('../../frame/commands.js', () => ({ invokeCommand: vi.fn(), toAssetUrl: (p) => p }));
const { default: DeploymentManager } = await import('../DeploymentManager.jsx');
const { buttonByText, click, flush, getByText, queryByText, render, submit, type } = await import('../../testing/render.js');

const INSPECTION = {
  is_valid: true, can_install: true, rejection_reason: null, warning_message: null,
  manifest: { title: 'Second Term Exams' }, current_version: 1, new_version: 2,
  students_new: 3, students_changed: 1, students_unchanged: 5, classes_new: 1, subjects_new: 2,
  exams_new: 4, exams_changed: 0, questions_new: 40, attempts_preserved: 7,
};
const OUTCOME = {
  message: 'Deployment Version 2 successfully installed and activated.', deployment_version: 2,
  students_added: 3, students_updated: 1, exams_added: 4, questions_added: 40, attempts_preserved: 7,
};
const ACTIVE = {
  id: 1, deployment_version: 1, deployment_code: 'DEP-V1', school_name: 'Greenfield', academic_session_name: '2026/2027',
  term: 'second', installed_at: '2026-01-01T10:00:00Z', package_checksum: '', status: 'active',
};

function fakeApi(overrides = {}) {
  return {
    inspectPackage: vi.fn(async () => INSPECTION),
    installPackage: vi.fn(async () => OUTCOME),
    getCurrentDeployment: vi.fn(async () => null),
    getDeploymentHistory: vi.fn(async () => []),
    getImportHistory: vi.fn(async () => []),
    ...overrides,
  };
}

async function choose(container, name = 'school.tavrin', bytes = [80, 75, 3, 4], file = new File([new Uint8Array(bytes)], name)) {
  const input = container.querySelector('[data-testid="deployment-file-input"]');
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  await act(async () => { input.dispatchEvent(new Event('change', { bubbles: true })); });
  await flush();
}

const passwordField = (c) => c.querySelector('input[type="password"]');
const alertText = (c) => c.querySelector('[role="alert"]')?.textContent ?? null;

describe('DeploymentManager', () => {
  it('inspects at once without a password, re-inspects with the typed one, installs and reloads', async () => {
    const api = fakeApi();
    const onDeploymentUpdated = vi.fn(async () => {});
    const { container } = await render(<DeploymentManager terminalIdentity={null} api={api} onDeploymentUpdated={onDeploymentUpdated} />);
    await flush();
    expect(getByText(container, 'No Deployment Package Installed')).toBeTruthy();
    expect(buttonByText(container, 'Verify / Unlock').disabled).toBe(true);

    await choose(container);
    expect(api.inspectPackage).toHaveBeenCalledTimes(1);
    expect([...api.inspectPackage.mock.calls[0][0]]).toEqual([80, 75, 3, 4]);
    expect(api.inspectPackage.mock.calls[0][1]).toBe('');
    expect(getByText(container, 'Second Term Exams')).toBeTruthy();
    expect(getByText(container, 'Version 1 → Version 2')).toBeTruthy();

    await type(passwordField(container), 'secret');
    await submit(container.querySelector('form'));
    await flush();
    expect(api.inspectPackage).toHaveBeenCalledTimes(2);
    expect(api.inspectPackage.mock.calls[1][1]).toBe('secret');

    api.getCurrentDeployment.mockResolvedValue({ ...ACTIVE, deployment_version: 2 });
    await click(buttonByText(container, 'Install Deployment v2'));
    await flush();
    expect(api.installPackage).toHaveBeenCalledWith(expect.any(Uint8Array), 'secret', 'school.tavrin');
    expect(onDeploymentUpdated).toHaveBeenCalledTimes(1);
    expect(api.getCurrentDeployment).toHaveBeenCalledTimes(2);
    expect(getByText(container, OUTCOME.message)).toBeTruthy();
    expect(getByText(container, 'Click to select or drag and drop deployment package here')).toBeTruthy();
    expect(passwordField(container).value).toBe('secret');
    expect(queryByText(container, 'Package Verification Succeeded')).toBeNull();
  });

  it('shows a refusal with its reason and keeps install disabled', async () => {
    const api = fakeApi({
      inspectPackage: vi.fn(async () => ({ ...INSPECTION, can_install: false, rejection_reason: 'Version Conflict: v2' })),
    });
    const { container } = await render(<DeploymentManager api={api} />);
    await choose(container);
    expect(alertText(container)).toBe('Import Validation Failed: Version Conflict: v2');
    expect(buttonByText(container, 'Install Deployment v2').disabled).toBe(true);
  });

  it('shows a rejected inspection, and a failed install keeps the package for a retry', async () => {
    const api = fakeApi({
      inspectPackage: vi.fn().mockRejectedValueOnce('Failed to decrypt deployment package. Please provide the correct decryption password.')
        .mockResolvedValue(INSPECTION),
      installPackage: vi.fn().mockRejectedValueOnce('Failed to upsert exam: disk full').mockResolvedValue(OUTCOME),
    });
    const { container } = await render(<DeploymentManager api={api} />);
    await choose(container);
    expect(alertText(container)).toBe('Import Validation Failed: Failed to decrypt deployment package. Please provide the correct decryption password.');
    await submit(container.querySelector('form'));
    await flush();
    expect(alertText(container)).toBeNull();
    await click(buttonByText(container, 'Install Deployment v2'));
    await flush();
    expect(alertText(container)).toBe('Import Validation Failed: Failed to upsert exam: disk full');
    await click(buttonByText(container, 'Install Deployment v2'));
    await flush();
    expect(api.installPackage).toHaveBeenCalledTimes(2);
    expect(getByText(container, OUTCOME.message)).toBeTruthy();
  });

  it('lists the current deployment and both histories', async () => {
    const api = fakeApi({
      getCurrentDeployment: vi.fn(async () => ACTIVE),
      getDeploymentHistory: vi.fn(async () => [ACTIVE, { ...ACTIVE, id: 0, deployment_version: 0, status: 'superseded', term: null }]),
      getImportHistory: vi.fn(async () => [{ id: 1, import_uuid: 'IMP-abc', deployment_version: 1, students_added: 2, exams_added: 1, questions_added: 9, started_at: 'x', status: 'success' }]),
    });
    const { container } = await render(<DeploymentManager api={api} terminalIdentity={{ terminal_label: 'Lab 1', terminal_uuid: '0123456789abcdefXYZ' }} />);
    await flush();
    expect(getByText(container, 'N/A')).toBeTruthy();
    expect(getByText(container, '0123456789abcdef...')).toBeTruthy();
    expect(getByText(container, 'Greenfield (2nd Term)')).toBeTruthy();
    expect(getByText(container, 'Greenfield (1st Term)')).toBeTruthy();
    expect(getByText(container, 'Superseded')).toBeTruthy();
    expect(getByText(container, '+2 std, +1 exams, +9 q')).toBeTruthy();
    expect(getByText(container, 'SUCCESS')).toBeTruthy();
  });

  // Answers that come late: each inspection's answer belongs to the bytes it inspected.
  function deferred() {
    let resolve;
    let reject;
    const promise = new Promise((res, rej) => { resolve = res; reject = rej; });
    return { promise, resolve, reject };
  }

  it('a late answer for an earlier file never replaces the panel of the file now chosen, and Install installs the shown bytes', async () => {
    const slow = deferred();
    const api = fakeApi({
      inspectPackage: vi.fn((bytes) => (bytes[0] === 9 ? slow.promise : Promise.resolve({ ...INSPECTION, new_version: 2 }))),
    });
    const { container } = await render(<DeploymentManager api={api} />);
    await choose(container, 'slow-v9.tavrin', [9, 9]);
    expect(getByText(container, 'Handing package to the terminal... 0%')).toBeTruthy();
    await choose(container, 'fast-v2.tavrin', [2, 2]);
    expect(getByText(container, 'Install Deployment v2')).toBeTruthy();
    await act(async () => { slow.resolve({ ...INSPECTION, manifest: { title: 'Old' }, new_version: 9 }); });
    await flush();
    expect(queryByText(container, 'Install Deployment v9')).toBeNull();
    expect(getByText(container, 'Install Deployment v2')).toBeTruthy();
    expect(getByText(container, 'fast-v2.tavrin')).toBeTruthy();
    await click(buttonByText(container, 'Install Deployment v2'));
    await flush();
    expect(api.installPackage).toHaveBeenCalledTimes(1);
    const [installed, , name] = api.installPackage.mock.calls[0];
    expect([...installed]).toEqual([2, 2]);
    expect(name).toBe('fast-v2.tavrin');
  });

  it('a late rejection for an earlier file or password shows nothing; the newest inspection counts', async () => {
    const first = deferred();
    const api = fakeApi({
      inspectPackage: vi.fn().mockImplementationOnce(() => first.promise).mockResolvedValue(INSPECTION),
    });
    const { container } = await render(<DeploymentManager api={api} />);
    await choose(container);
    // While the first inspection runs, Verify is not offered.
    expect(buttonByText(container, 'Verifying...').disabled).toBe(true);
    await choose(container, 'second.tavrin', [7]);
    await act(async () => { first.reject('Failed to decrypt deployment package. Please provide the correct decryption password.'); });
    await flush();
    expect(alertText(container)).toBeNull();
    expect(getByText(container, 'Install Deployment v2')).toBeTruthy();
    expect(buttonByText(container, 'Verify / Unlock').disabled).toBe(false);
  });

  it('a file that fails to read clears the previous file: nothing left to verify or install', async () => {
    const api = fakeApi();
    const { container } = await render(<DeploymentManager api={api} />);
    await choose(container);
    expect(getByText(container, 'Install Deployment v2')).toBeTruthy();
    const broken = new File([new Uint8Array([1])], 'broken.tavrin');
    broken.arrayBuffer = () => Promise.reject(new Error('NotReadableError'));
    broken.stream = () => { throw new Error('NotReadableError'); };
    await choose(container, 'broken.tavrin', undefined, broken);
    expect(alertText(container)).toBe('Import Validation Failed: Failed to read file: NotReadableError');
    expect(queryByText(container, 'Install Deployment v2')).toBeNull();
    expect(buttonByText(container, 'Verify / Unlock').disabled).toBe(true);
    await submit(container.querySelector('form'));
    expect(api.inspectPackage).toHaveBeenCalledTimes(1);
    expect(api.installPackage).not.toHaveBeenCalled();
  });

  it('shows the hand-over while the bytes travel, then that the package is being checked', async () => {
    const answer = deferred();
    let progress;
    const api = fakeApi({
      inspectPackage: vi.fn((bytes, password, options) => { progress = options.onProgress; return answer.promise; }),
    });
    const { container } = await render(<DeploymentManager api={api} />);
    await choose(container, 'big.tavrin', [1, 2, 3, 4]);
    expect(getByText(container, 'Handing package to the terminal... 0%')).toBeTruthy();
    await act(async () => { progress(2, 4); });
    expect(getByText(container, 'Handing package to the terminal... 50%')).toBeTruthy();
    await act(async () => { progress(4, 4); });
    expect(getByText(container, 'Checking package...')).toBeTruthy();
    await act(async () => { answer.resolve(INSPECTION); });
    await flush();
    expect(queryByText(container, 'Checking package...')).toBeNull();
    expect(getByText(container, 'Install Deployment v2')).toBeTruthy();
  });
});

// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buttonByText, click, flush, render, submit, type } from '../testing/render.js';
import SettingsPanel, { makeSaveConfig, pinProblem } from './SettingsPanel.jsx';

beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => vi.restoreAllMocks());

const NET = { isNetworkConnected: true, isInternetAvailable: false, isServerReachable: true, latencyMs: 0, isOnline: true, serverUrl: 'http://127.0.0.1:9', errorMessage: null, lastCheckedAt: null };

async function mount(props = {}, { setPin = vi.fn(async () => true), check } = {}) {
  const deps = {
    monitor: { getState: () => NET, subscribe: (l) => { l(NET); return () => {}; }, checkNow: vi.fn() },
    deployments: { getCurrentDeployment: async () => null },
    session: { isPinConfigured: async () => false, setPin },
    updater: { getInstalledVersion: () => '1.0.0', checkForUpdates: vi.fn(check ?? (async () => ({ success: true, update_available: false, current_version: '1.0.0' }))) },
    notify: { info: vi.fn(), success: vi.fn(), warning: vi.fn(), error: vi.fn() },
  };
  const onSaveConfig = vi.fn(async () => {});
  await render(<SettingsPanel config={{ server_url: 'x' }} terminalIdentity={null} isOnline onSaveConfig={onSaveConfig} {...deps} {...props} />);
  await flush();
  return { ...deps, onSaveConfig, text: () => document.body.textContent };
}

describe('SettingsPanel', () => {
  it('starts as "CBT Station" with "Generating..." and saves a trimmed label into the configuration', async () => {
    const v = await mount();
    const field = document.getElementById('settings-label-input');
    expect(field.value).toBe('CBT Station');
    expect(v.text()).toContain('Generating...');
    expect(v.text()).toContain('No latency');
    await type(field, '   ');
    await submit(field.form);
    await flush();
    expect(v.onSaveConfig).toHaveBeenCalledWith({ server_url: 'x', device_label: '' });
    expect(v.text()).toContain('Workstation label updated successfully.');
  });

  it('a label is cut to 32 characters, an emoji at the cut kept whole or dropped, and the saved text is whole', async () => {
    const v = await mount();
    const field = document.getElementById('settings-label-input');
    // 31 letters then an emoji: 33 UTF-16 units but 32 characters, kept whole.
    await type(field, `${'L'.repeat(31)}🏫x`);
    expect(field.value).toBe(`${'L'.repeat(31)}🏫`);
    expect(v.text()).toContain('32/32');
    // An emoji with a modifier or a variation selector that does not fit is dropped, not split.
    for (const emoji of ['👍🏽', '🖥️']) {
      await type(field, `${'L'.repeat(31)}${emoji}`);
      expect(field.value).toBe('L'.repeat(31));
    }
    await type(field, '🏫'.repeat(40));
    expect(field.value).toBe('🏫'.repeat(32));
    await submit(field.form);
    await flush();
    const saved = v.onSaveConfig.mock.calls[0][0].device_label;
    expect(saved).toBe('🏫'.repeat(32));
    expect(JSON.stringify(saved)).not.toMatch(/\\ud[89a-f]/i);
  });

  it('a refused label save is shown as a failure, with the refusal', async () => {
    const v = await mount({ onSaveConfig: vi.fn(async () => { throw 'request body is not JSON'; }) });
    await submit(document.getElementById('settings-label-input').form);
    await flush();
    const shown = document.querySelector('.term-msg');
    expect(shown.className).toContain('fail');
    expect(shown.getAttribute('role')).toBe('alert');
    expect(shown.textContent).toContain('request body is not JSON');
    expect(v.text()).not.toContain('updated successfully');
  });

  it('says how the PIN is kept, and claims no hardware binding', async () => {
    const v = await mount();
    await click(buttonByText(document.body, 'Configure Collection PIN'));
    expect(v.text()).toContain('4-digit administrator PIN, stored on this computer as a salted hash');
    expect(v.text()).not.toMatch(/Hardware-bound/i);
  });

  it('asks the server the monitor uses and tells when up to date', async () => {
    const v = await mount();
    await click(buttonByText(document.body, 'Check for Updates'));
    await flush();
    expect(v.updater.checkForUpdates).toHaveBeenCalledWith({ silent: false, serverUrl: 'http://127.0.0.1:9' });
    expect(v.notify.success).toHaveBeenCalledWith('Tavrin CBT Client is up to date (v1.0.0).');
  });

  it.each([
    ['12a4', '12a4', 'PIN must consist of exactly 4 numeric digits.'],
    ['1234', '1235', 'PIN entries do not match. Please ensure both fields are identical.'],
    ['1234', '1234', null],
  ])('pin %s / %s', (pin, confirm, expected) => {
    expect(pinProblem(pin, confirm)).toBe(expected);
  });

  it('the PIN dialog saves only with two full fields and shows the verifier failure', async () => {
    const setPin = vi.fn(async () => false);
    const v = await mount({}, { setPin });
    await click(buttonByText(document.body, 'Configure Collection PIN'));
    const save = buttonByText(document.body, 'Save Collection PIN');
    expect(save.disabled).toBe(true);
    const boxes = (prefix) => [...document.querySelectorAll(`[id^="${prefix}"]`)].filter((el) => el.tagName === 'INPUT');
    for (const [prefix, digits] of [['new-pin', '1234'], ['confirm-pin', '1234']]) {
      const inputs = boxes(prefix);
      for (let i = 0; i < 4; i += 1) await type(inputs[i], digits[i]);
    }
    expect(buttonByText(document.body, 'Save Collection PIN').disabled).toBe(false);
    await submit(document.querySelector('form[role="dialog"]'));
    await flush();
    expect(setPin).toHaveBeenCalledWith('1234');
    expect(v.text()).toContain('Failed to save PIN to secure local verifier.');
  });

  it('the workspace save renames alongside and stores the configuration even when the rename refuses', async () => {
    const invoke = vi.fn(async () => null);
    const rename = vi.fn(async () => { throw new Error('Terminal name/label cannot be empty.'); });
    await makeSaveConfig(rename, invoke)({ device_label: '' });
    await flush();
    expect(rename).toHaveBeenCalledWith('');
    expect(invoke).toHaveBeenCalledWith('db_save_config', { configJson: '{"device_label":""}' });
  });
});

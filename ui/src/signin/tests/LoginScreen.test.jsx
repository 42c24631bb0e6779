// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { act } from 'react';

vi.mock('../../frame/commands.js', () => ({ invokeCommand: vi.fn(async () => { throw 'not cached'; }), toAssetUrl: (p) => p }));
const { default: LoginScreen } = await import('../LoginScreen.jsx');
const { flush, render, submit, type } = await import('../../testing/render.js');

const BOUND = { school: { id: 9, name: 'Hillcrest Academy', motto: '', logo: null } };

async function setup(props = {}) {
  const onLogin = vi.fn(async () => ({ success: false, message: 'Line one\nLine two' }));
  const onImportLocalData = vi.fn(async () => ({ success: false, message: 'Import refused' }));
  const view = await render(
    <LoginScreen isOnline={false} hasLocalData={false} schoolData={null} terminalIdentity={null}
      onLogin={onLogin} onImportLocalData={onImportLocalData} integrityError={null} {...props} />,
  );
  const q = (sel) => view.container.querySelector(sel);
  const alerts = () => [...view.container.querySelectorAll('[role="alert"]')].map((a) => a.textContent);
  return { ...view, q, alerts, onLogin, onImportLocalData };
}

async function pick(input, name, content) {
  const file = new File([content], name);
  Object.defineProperty(input, 'files', { value: [file], configurable: true });
  await act(async () => { input.dispatchEvent(new Event('change', { bubbles: true })); });
  await flush();
}

describe('LoginScreen', () => {
  it('never sends a blank identifier or an empty password; sends a spaced password unchanged', async () => {
    const { q, alerts, onLogin } = await setup();
    await type(q('#identifier'), '   ');
    await type(q('#password'), 'x');
    await submit(q('form'));
    await type(q('#identifier'), 'STD/1');
    await type(q('#password'), '');
    await submit(q('form'));
    expect(onLogin).not.toHaveBeenCalled();
    expect(alerts()).toEqual(['⚠Please fill in both your identifier and password.']);

    await type(q('#identifier'), '  STD/1 ');
    await type(q('#password'), '   ');
    await submit(q('form'));
    await flush();
    expect(onLogin).toHaveBeenCalledWith('STD/1', '   ');
    expect(alerts()).toEqual(['⚠Line one\nLine two']);
  });

  it('imports a parsable JSON file, refuses unparsable text and other extensions, and takes the same file twice', async () => {
    const { q, alerts, onImportLocalData } = await setup();
    const input = q('input[type="file"]');
    await pick(input, 'broken.JSON', '{nope');
    expect(onImportLocalData).not.toHaveBeenCalled();
    expect(alerts()).toEqual(['⚠Invalid JSON file format. Please import an authoritative CBT deployment payload.']);

    await pick(input, 'package.tavrin', '{}');
    expect(alerts()).toEqual(['⚠Unsupported file format. Please upload a .zip or .json package.']);

    await pick(input, 'school.json', '{"school":{}}');
    expect(onImportLocalData).toHaveBeenCalledWith('{"school":{}}');
    expect(alerts()).toEqual(['⚠Import refused']);
    expect(input.value).toBe('');
    await pick(input, 'school.json', '{"school":{}}');
    expect(onImportLocalData).toHaveBeenCalledTimes(2);
  });

  it('shows markup from school data and server messages as text, never as elements', async () => {
    const markup = '<img src=x onerror="window.__ran=1"><script>window.__ran=1</script>';
    const { container, q } = await setup({
      hasLocalData: true,
      schoolData: { school: { id: 9, name: `Hill ${markup}`, motto: markup, logo: null } },
      terminalIdentity: { terminal_label: markup },
      onLogin: vi.fn(async () => ({ success: false, message: markup })),
    });
    await type(q('#identifier'), 'a');
    await type(q('#password'), 'b');
    await submit(q('form'));
    expect(container.querySelector('h1').textContent).toBe(`Hill ${markup}`);
    expect(container.querySelector('[role="alert"]').textContent).toContain(markup);
    expect(container.querySelectorAll('script').length).toBe(0);
    expect(container.querySelectorAll('img[onerror]').length).toBe(0);
    expect(window.__ran).toBeUndefined();
  });

  it('shows the offline busy label and the notices of a bound, offline terminal', async () => {
    let release;
    const { container, q } = await setup({
      hasLocalData: true,
      schoolData: BOUND,
      integrityError: 'A system date issue was detected.',
      onLogin: () => new Promise((resolve) => { release = resolve; }),
    });
    expect(container.textContent).toContain('Offline Local Mode:');
    expect(container.textContent).toContain('Sign In to Exam Workstation');
    expect(container.textContent).toContain('Update via USB');
    expect(container.querySelector('.welcome-initials').textContent).toBe('HA');
    expect(container.textContent).toContain('A system date issue was detected.');
    await type(q('#identifier'), 'a');
    await type(q('#password'), 'b');
    await submit(q('form'));
    expect(container.textContent).toContain('Verifying offline credentials...');
    expect(q('#identifier').disabled).toBe(true);
    await act(async () => { release({ success: true, message: 'ok' }); });
    expect(q('#identifier').disabled).toBe(false);
  });

  it.each([
    ['a file that cannot be read', () => Promise.reject(new DOMException('NotReadableError')), undefined,
      '⚠The selected file could not be read. NotReadableError'],
    ['a refusal without a message', () => Promise.resolve('{}'), async () => ({ success: false }),
      '⚠The school data package could not be imported.'],
    ['an import that fails', () => Promise.resolve('{}'), async () => { throw 'Database is locked'; },
      '⚠Database is locked'],
    ['an import that fails without text', () => Promise.resolve('{}'), async () => { throw new Error(''); },
      '⚠The school data package could not be imported.'],
  ])('shows %s on the JSON import', async (_name, read, importer, shown) => {
    const { q, alerts } = await setup(importer ? { onImportLocalData: vi.fn(importer) } : {});
    const input = q('input[type="file"]');
    const file = new File(['{}'], 'school.json');
    file.text = read;
    Object.defineProperty(input, 'files', { value: [file], configurable: true });
    await act(async () => { input.dispatchEvent(new Event('change', { bubbles: true })); });
    await flush();
    expect(alerts()).toEqual([shown]);
    expect(input.value).toBe('');
  });

  it('drops a sign-in failure once the server answers again, but not when the terminal goes offline', async () => {
    const onLogin = vi.fn(async () => ({ success: false, message: 'Network unreachable' }));
    const props = { isOnline: true, hasLocalData: false, schoolData: null, terminalIdentity: null, onLogin, onImportLocalData: vi.fn(), integrityError: null };
    const view = await render(<LoginScreen {...props} />);
    const q = (sel) => view.container.querySelector(sel);
    const failure = () => view.container.querySelector('[role="alert"]')?.textContent ?? null;
    await type(q('#identifier'), 'admin');
    await type(q('#password'), 'pw');
    await submit(q('form'));
    await flush();
    expect(failure()).toBe('⚠Network unreachable');
    await view.rerender(<LoginScreen {...props} isOnline={false} />);
    expect(failure()).toBe('⚠Network unreachable');
    await view.rerender(<LoginScreen {...props} isOnline />);
    expect(failure()).toBeNull();
  });
});

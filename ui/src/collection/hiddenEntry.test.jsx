// @vitest-environment jsdom
// The ways into the collection PIN dialog: five logo clicks or Ctrl+Shift+U on the sign-in
// screen, and the same keys in the header of every workspace.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act } from 'react';

const native = vi.fn(async (command) => {
  if (command === 'db_is_collection_pin_configured') return true;
  if (command === 'db_get_collection_lockout_status') return { is_configured: true, is_locked: false, remaining_lockout_seconds: 0, failed_attempts: 0, max_attempts: 5 };
  if (command === 'db_verify_collection_pin') return { success: true, is_locked: false, remaining_lockout_seconds: 0, attempts_remaining: 5, message: 'PIN verified successfully.', auth_token: 'col-0123456789abcdef01234567' };
  if (command === 'db_clear_collection_session') return null;
  throw 'not cached';
});
vi.mock('../frame/commands.js', () => ({ invokeCommand: (...args) => native(...args), toAssetUrl: (p) => p, listenEvent: () => () => {} }));
const { press, render, type } = await import('../testing/render.js');
const { default: LoginScreen } = await import('../signin/LoginScreen.jsx');
const { default: DesktopHeader } = await import('../workspaces/DesktopHeader.jsx');
const { collectionSession } = await import('./collectionSession.js');
const { default: OfflineCollectionScreen } = await import('./OfflineCollectionScreen.jsx');

const settle = () => act(async () => { await vi.advanceTimersByTimeAsync(100); });
const pinDialog = () => document.querySelector('[role="dialog"][aria-label="Results Collection Access"]');

beforeEach(() => {
  vi.useFakeTimers({ now: 1_700_000_000_000 });
});
afterEach(async () => {
  await collectionSession.clearAuthorization();
  vi.useRealTimers();
});

async function enterPin() {
  const boxes = [...pinDialog().querySelectorAll('input')];
  for (const [i, d] of ['2', '4', '6', '8'].entries()) await type(boxes[i], d);
  await settle();
}

describe('hidden collection entry', () => {
  it('sign-in: five logo clicks within 3 s open the dialog; a verified PIN opens the collection screen', async () => {
    const onOpenOfflineCollection = vi.fn();
    const { container } = await render(
      <LoginScreen isOnline={false} hasLocalData={false} schoolData={null} terminalIdentity={null}
        onLogin={vi.fn()} onImportLocalData={vi.fn()} onOpenOfflineCollection={onOpenOfflineCollection} integrityError={null} />,
    );
    const logo = container.querySelector('.welcome-logo-area');
    for (let i = 0; i < 4; i += 1) {
      act(() => { logo.click(); vi.advanceTimersByTime(700); });
    }
    expect(pinDialog()).toBeNull();
    act(() => { logo.click(); });
    await settle();
    expect(pinDialog()).not.toBeNull();
    await enterPin();
    expect(native).toHaveBeenCalledWith('db_verify_collection_pin', { pin: '2468' });
    expect(pinDialog()).toBeNull();
    expect(onOpenOfflineCollection).toHaveBeenCalledTimes(1);
    expect(collectionSession.hasSession()).toBe(true);
  });

  it('sign-in: Ctrl+Shift+U opens the dialog also from inside the identifier field', async () => {
    const { container } = await render(
      <LoginScreen isOnline={false} hasLocalData={false} schoolData={null} terminalIdentity={null}
        onLogin={vi.fn()} onImportLocalData={vi.fn()} integrityError={null} />,
    );
    const field = container.querySelector('input');
    field.focus();
    const event = await press('U', { ctrlKey: true, shiftKey: true, target: field });
    expect(event.defaultPrevented).toBe(true);
    await settle();
    expect(pinDialog()).not.toBeNull();
  });

  it.each([
    ['with the root handler, the collection screen', true],
    ['without it, the USB export tab', false],
  ])('header: Ctrl+Shift+U then a verified PIN opens %s', async (_, withHandler) => {
    const onOpenOfflineCollection = vi.fn();
    const onNavigate = vi.fn();
    await render(
      <DesktopHeader role="teacher" activeTab="monitoring" onNavigate={onNavigate} userName="T. Okafor" onLogout={vi.fn()}
        onOpenOfflineCollection={withHandler ? onOpenOfflineCollection : undefined} />,
    );
    await press('u', { metaKey: true, shiftKey: true, target: window });
    await settle();
    expect(pinDialog()).not.toBeNull();
    await enterPin();
    expect(pinDialog()).toBeNull();
    if (withHandler) expect(onOpenOfflineCollection).toHaveBeenCalledTimes(1);
    else expect(onNavigate).toHaveBeenCalledWith('export_usb');
  });
});

describe('on the collection screen', () => {
  it('the header keys of the workspace behind it open no second dialog', async () => {
    const session = {
      getMinimalSummary: async () => ({ total_completed: 0, ready_for_export: 0, already_exported: 0, pending_sync: 0, attempts: [] }),
      getAvailableDrives: async () => [],
      subscribe: () => () => {},
    };
    await render(
      <>
        <DesktopHeader role="admin" activeTab="dashboard" onNavigate={vi.fn()} userName="K. Bello" onLogout={vi.fn()} onOpenOfflineCollection={vi.fn()} />
        <OfflineCollectionScreen session={session} onExit={vi.fn()} terminalIdentity={null} schoolData={null} />
      </>,
    );
    await settle();
    const event = await press('U', { ctrlKey: true, shiftKey: true, target: document.body });
    await settle();
    expect(event.defaultPrevented).toBe(true);
    expect(pinDialog()).toBeNull();
  });
});

// Rendering for component tests in jsdom, driven and queried the way a user drives and reads
// the page: by role, by accessible name and by visible text.
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach } from 'vitest';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const mounted = [];

export async function cleanup() {
  while (mounted.length > 0) {
    const previous = mounted.pop();
    await act(async () => { previous.root.unmount(); });
    previous.container.remove();
  }
}

afterEach(cleanup);

// Each render starts from an empty document: ids repeat between renders, and the document
// would otherwise answer an id lookup with an element of an earlier render.
export async function render(element) {
  await cleanup();
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => { root.render(element); });
  mounted.push({ root, container });
  return {
    container,
    rerender: (next) => act(async () => { root.render(next); }),
    unmount: cleanup,
  };
}

/** Lets pending promises and zero timers run, inside act. */
export const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

export async function click(element) {
  if (!element) throw new Error('click: no element');
  await act(async () => { element.dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); });
  await act(async () => { element.dispatchEvent(new MouseEvent('click', { bubbles: true })); });
}

// Sets a controlled field's value through the setter React listens to.
export async function type(input, value) {
  const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value').set;
  await act(async () => {
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

export async function submit(form) {
  await act(async () => { form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true })); });
}

/**
 * A key press on `target` (the focused element by default). Answers the event, so a test can
 * see whether the page took it (defaultPrevented).
 */
export async function press(key, { target, ...modifiers } = {}) {
  const at = target ?? document.activeElement ?? document.body;
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...modifiers });
  await act(async () => { at.dispatchEvent(event); });
  return event;
}

// --- queries -----------------------------------------------------------------------------

const IMPLICIT_ROLES = [
  ['button', 'button'],
  ['a[href]', 'link'],
  ['input[type="checkbox"]', 'checkbox'],
  ['input[type="radio"]', 'radio'],
  ['input[type="range"]', 'slider'],
  ['input[type="search"]', 'searchbox'],
  ['input[type="button"],input[type="submit"],input[type="reset"]', 'button'],
  ['input:not([type]),input[type="text"],input[type="email"],input[type="tel"],input[type="url"],input[type="password"],input[type="number"],textarea', 'textbox'],
  ['select', 'combobox'],
  ['h1,h2,h3,h4,h5,h6', 'heading'],
  ['ul,ol', 'list'],
  ['li', 'listitem'],
  ['table', 'table'],
  ['tr', 'row'],
  ['img[alt]:not([alt=""])', 'img'],
  ['dialog', 'dialog'],
  ['progress', 'progressbar'],
  ['nav', 'navigation'],
  ['form', 'form'],
];

export function roleOf(element) {
  const explicit = element.getAttribute('role');
  if (explicit) return explicit.split(/\s+/)[0];
  for (const [selector, role] of IMPLICIT_ROLES) if (element.matches(selector)) return role;
  return null;
}

const squash = (text) => String(text ?? '').replace(/\s+/g, ' ').trim();

/** The accessible name, as far as these tests need it. */
export function nameOf(element) {
  const labelledBy = element.getAttribute('aria-labelledby');
  if (labelledBy) {
    return squash(labelledBy.split(/\s+/).map((id) => document.getElementById(id)?.textContent ?? '').join(' '));
  }
  const aria = element.getAttribute('aria-label');
  if (aria) return squash(aria);
  if (element.matches('input,select,textarea')) {
    const byFor = element.id ? document.querySelector(`label[for="${CSS.escape(element.id)}"]`) : null;
    const label = byFor ?? element.closest('label');
    if (label) return squash(label.textContent);
    return squash(element.getAttribute('title') ?? element.getAttribute('placeholder') ?? '');
  }
  if (element.matches('img')) return squash(element.getAttribute('alt'));
  const text = squash(element.textContent);
  return text || squash(element.getAttribute('title') ?? '');
}

const matches = (actual, expected) => (expected === undefined
  || (expected instanceof RegExp ? expected.test(actual) : actual.includes(expected)));

function describe(role, name) {
  return name === undefined ? `role "${role}"` : `role "${role}" named ${name instanceof RegExp ? name : `"${name}"`}`;
}

/** Every element of `role` under `scope` whose name contains `name` (text) or matches it (RegExp). */
export function queryAllByRole(scope, role, { name } = {}) {
  return [...scope.querySelectorAll('*')].filter((el) => roleOf(el) === role && matches(nameOf(el), name));
}

export function queryByRole(scope, role, options) {
  return queryAllByRole(scope, role, options)[0] ?? null;
}

export function getByRole(scope, role, options = {}) {
  const found = queryAllByRole(scope, role, options);
  if (found.length === 0) {
    const present = [...scope.querySelectorAll('*')].filter((el) => roleOf(el) === role).map(nameOf);
    throw new Error(`No element with ${describe(role, options.name)}; present: ${JSON.stringify(present)}`);
  }
  return found[0];
}

/** The innermost elements whose own text contains `text` (or matches it). */
export function queryAllByText(scope, text) {
  return [...scope.querySelectorAll('*')].filter((el) => matches(squash(el.textContent), text)
    && ![...el.children].some((child) => matches(squash(child.textContent), text)));
}

export function queryByText(scope, text) {
  return queryAllByText(scope, text)[0] ?? null;
}

export function getByText(scope, text) {
  const found = queryByText(scope, text);
  if (!found) throw new Error(`No element with text ${text instanceof RegExp ? text : `"${text}"`}`);
  return found;
}

/** The first button whose text or accessible name contains `text`. */
export function buttonByText(scope, text) {
  return [...scope.querySelectorAll('button')]
    .find((b) => b.textContent.includes(text) || matches(nameOf(b), text)) ?? null;
}

export const textOf = (scope) => scope.textContent;

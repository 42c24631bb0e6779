// Minimal rendering for component tests in jsdom, driven the way a user drives the page.
import { act } from 'react';
import { createRoot } from 'react-dom/client';

globalThis.IS_REACT_ACT_ENVIRONMENT = true;

const mounted = [];

// Each render starts from an empty document: ids repeat between renders, and the document
// would otherwise answer an id lookup with an element of an earlier render.
export async function render(element) {
  while (mounted.length > 0) {
    const previous = mounted.pop();
    await act(async () => { previous.root.unmount(); });
    previous.container.remove();
  }
  const container = document.createElement('div');
  document.body.appendChild(container);
  const root = createRoot(container);
  await act(async () => { root.render(element); });
  mounted.push({ root, container });
  return {
    container,
    rerender: (next) => act(async () => { root.render(next); }),
  };
}

export const flush = () => act(async () => { await new Promise((r) => setTimeout(r, 0)); });

export async function click(element) {
  await act(async () => { element.dispatchEvent(new MouseEvent('click', { bubbles: true })); });
}

// Sets a controlled input's value through the setter React listens to.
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

export function buttonByText(container, text) {
  return [...container.querySelectorAll('button')].find((b) => b.textContent.includes(text));
}

export const textOf = (container) => container.textContent;

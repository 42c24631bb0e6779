// Page-wide notices: short toasts and modal confirmations, both on SweetAlert2.
import Swal from 'sweetalert2';
import { toFriendlyErrorMessage } from './friendlyErrors.js';

const toastPreset = Swal.mixin({
  toast: true,
  position: 'top-end',
  showConfirmButton: false,
  timerProgressBar: true,
  customClass: { popup: 'tavrin-swal-toast', title: 'tavrin-swal-toast-title' },
  didOpen: (popup) => {
    popup.addEventListener('mouseenter', Swal.stopTimer);
    popup.addEventListener('mouseleave', Swal.resumeTimer);
  },
});

// Toasts and questions share the dialog library's one popup: whatever is fired replaces what
// is open, and a question so replaced answers as dismissed ("Stay", "Cancel") without anyone
// having answered it. So a question is never replaced: toasts that arrive while one is open
// or waiting are held and shown after it, one after another in their order, and a question
// asked while another is open waits for that one's answer.
let questionsOpen = 0;
let lastQuestion = Promise.resolve();
const heldToasts = [];
let showingHeld = false;

async function showHeldToasts() {
  if (showingHeld) return;
  showingHeld = true;
  try {
    // A question asked meanwhile replaces the toast on screen and stops the round; the rest
    // wait for its answer.
    while (questionsOpen === 0 && heldToasts.length > 0) {
      await toastPreset.fire(heldToasts.shift());
    }
  } finally {
    showingHeld = false;
  }
}

// Titles go in as text: the dialog library would read `title` as markup, and a title may carry
// a name from school data.
function show(icon, defaultDuration, text, options = {}) {
  const notice = {
    icon,
    titleText: options.title,
    text,
    timer: options.duration ? options.duration : defaultDuration,
    position: options.position ?? 'top-end',
  };
  if (questionsOpen > 0 || heldToasts.length > 0) {
    heldToasts.push(notice);
    showHeldToasts();
    return;
  }
  toastPreset.fire(notice);
}

export const toast = {
  success: (text, options) => show('success', 3200, text, options),
  error: (error, options) => show('error', 4500, toFriendlyErrorMessage(error), options),
  warning: (text, options) => show('warning', 4000, text, options),
  info: (text, options) => show('info', 3200, text, options),
};

// Every popup that waits for the person (a question, a report) goes through here, one at a time.
function awaitPerson(open) {
  questionsOpen += 1;
  const answer = lastQuestion.then(open).finally(() => {
    questionsOpen -= 1;
    showHeldToasts();
  });
  lastQuestion = answer.catch(() => {});
  return answer;
}

export function confirmAction(options = {}) {
  return awaitPerson(() => ask(options));
}

async function ask(options) {
  const destructive = Boolean(options.destructive);
  const result = await Swal.fire({
    titleText: options.title,
    text: options.message,
    icon: options.icon ?? (destructive ? 'warning' : 'question'),
    showCancelButton: true,
    reverseButtons: true,
    confirmButtonText: options.confirmLabel ?? (destructive ? 'Yes, Proceed' : 'Confirm'),
    cancelButtonText: options.cancelLabel ?? 'Cancel',
    confirmButtonColor: destructive ? '#ef4444' : '#4f46e5',
    cancelButtonColor: '#94a3b8',
    focusConfirm: !destructive,
    focusCancel: destructive,
    customClass: {
      popup: 'tavrin-swal-popup',
      confirmButton: destructive ? 'btn-danger' : 'btn-primary',
      cancelButton: 'btn-secondary',
    },
  });
  return result.isConfirmed === true;
}

/**
 * A result too long for a toast (the rows a transfer left out, say): a box with one button
 * that stays until it is read. `items` are shown as a list, every text as text.
 */
export function showReport(report = {}) {
  return awaitPerson(() => openReport(report));
}

async function openReport({ icon = 'info', title, message, items = [], confirmLabel = 'OK' }) {
  const body = document.createElement('div');
  body.className = 'tavrin-swal-report';
  if (message) {
    const p = document.createElement('p');
    p.textContent = message;
    body.append(p);
  }
  if (items.length > 0) {
    const list = document.createElement('ul');
    for (const item of items) {
      const li = document.createElement('li');
      li.textContent = item;
      list.append(li);
    }
    body.append(list);
  }
  await Swal.fire({
    titleText: title,
    html: body,
    icon,
    confirmButtonText: confirmLabel,
    confirmButtonColor: '#4f46e5',
    customClass: { popup: 'tavrin-swal-popup', confirmButton: 'btn-primary' },
  });
}

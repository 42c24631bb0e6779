// Reading a chosen package file and handing it to the native side, with the progress an
// administrator sees while a large package (tens of megabytes) is on its way.

/**
 * The whole file as one Uint8Array, read once, reporting (read, total) as the chunks come in.
 * A file that changes size while it is read is refused rather than taken half.
 */
export async function readFileBytes(file, onProgress) {
  const total = Number(file?.size) || 0;
  if (typeof file?.stream !== 'function') {
    const bytes = new Uint8Array(await file.arrayBuffer());
    onProgress?.(bytes.byteLength, bytes.byteLength);
    return bytes;
  }
  const out = new Uint8Array(total);
  const reader = file.stream().getReader();
  let at = 0;
  onProgress?.(0, total);
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    if (at + value.byteLength > total) {
      reader.cancel().catch(() => {});
      throw new Error('The file changed while it was read.');
    }
    out.set(value, at);
    at += value.byteLength;
    onProgress?.(at, total);
  }
  if (at !== total) throw new Error('The file changed while it was read.');
  return out;
}

function percent(done, total) {
  if (!total) return 0;
  return Math.max(0, Math.min(100, Math.round((done / total) * 100)));
}

/** The progress line's text and value for a transfer state { phase, done, total }. */
export function transferLabel(transfer) {
  const p = percent(transfer.done, transfer.total);
  switch (transfer.phase) {
    case 'reading': return { text: `Reading package file... ${p}%`, value: p };
    case 'sending': return { text: `Handing package to the terminal... ${p}%`, value: p };
    default: return { text: 'Checking package...', value: null };
  }
}

/**
 * Progress callbacks for one transfer: reading, then handing over (where the host reports
 * it), then waiting for the native side's answer. `set` receives each new state.
 */
export function transferSteps(set) {
  return {
    reading: (done, total) => set({ phase: 'reading', done, total }),
    sending: (done, total) => set(done >= total ? { phase: 'checking', done, total } : { phase: 'sending', done, total }),
  };
}

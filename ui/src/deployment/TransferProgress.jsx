import { transferLabel } from './packageTransfer.js';

/** The progress line of a package on its way: a bar and its text (indeterminate while checked). */
export default function TransferProgress({ transfer }) {
  if (!transfer) return null;
  const { text, value } = transferLabel(transfer);
  return (
    <div className="dep-progress" role="status" aria-live="polite">
      <progress max={100} value={value ?? undefined} aria-label={text} />
      <span>{text}</span>
    </div>
  );
}

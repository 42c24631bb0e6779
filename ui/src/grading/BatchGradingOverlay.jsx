import { useEffect, useRef } from 'react';
import Modal from '../frame/Modal.jsx';
import { batchLineColour } from './batchGrading.js';

// The batch run's console. It cannot be closed before every script is processed.
export default function BatchGradingOverlay({ batch, onClose }) {
  const { log, counters, done } = batch;
  const end = useRef(null);
  useEffect(() => {
    end.current?.scrollIntoView?.({ block: 'end' });
  }, [log.length]);
  const percent = counters.total > 0 ? Math.round((counters.processed / counters.total) * 100) : 0;
  return (
    <Modal label="AI Batch Marking Queue" onClose={onClose} closeOnEscape={done} overlayClassName="ws-sheet-overlay" className="gr-batch">
        <h3>🤖 AI Batch Marking Queue</h3>
        <div className="ws-spread">
          <span>Progress: {counters.processed} / {counters.total} Scripts Completed</span>
          <strong>{percent}%</strong>
        </div>
        <div className="gr-bar" role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
          <span style={{ width: `${percent}%` }} />
        </div>
        <pre className="gr-console" aria-label="Batch log">
          {log.map((line, i) => (
            // eslint-disable-next-line react/no-array-index-key
            <div key={i} style={{ color: batchLineColour(line) }}>{line}</div>
          ))}
          <span ref={end} />
        </pre>
        <div className="ws-spread">
          <span className="ws-row">
            <span>Evaluated successfully: {counters.saved}</span>
            <span>Errors/Skipped: {counters.skipped + counters.failed}</span>
          </span>
          {done && <button type="button" className="btn-primary btn-size-sm" onClick={onClose}>Complete & Close</button>}
        </div>
    </Modal>
  );
}

import { Component, Fragment } from 'react';
import { errorText } from './errorText.js';

/**
 * A screen that throws while it is drawn must not take the whole page with it: in its place
 * the boundary shows what went wrong and a way back, which opens the screen again from its
 * start. The boundary itself writes nothing: attempts, settings and the signed-in user stay
 * as they are, and the screens beside it keep running.
 *
 *   name      what the error message calls the screen, e.g. "Administrator workspace"
 *   onReopen  optional: called before the screen opens again, for the state its owner keeps
 *             outside the boundary (the tab it shows), so the screen does not draw the same
 *             fault again
 */
export default class ScreenErrorBoundary extends Component {
  constructor(props) {
    super(props);
    this.state = { failed: false, error: null, round: 0 };
    this.reopen = this.reopen.bind(this);
  }

  static getDerivedStateFromError(error) {
    return { failed: true, error };
  }

  componentDidCatch(error, info) {
    console.error(`${this.props.name ?? 'A screen'} stopped on an error:`, error, info?.componentStack ?? '');
  }

  // A new round mounts the screen afresh, so it starts from its own first state.
  reopen() {
    this.props.onReopen?.();
    this.setState((s) => ({ failed: false, error: null, round: s.round + 1 }));
  }

  render() {
    const { failed, error, round } = this.state;
    if (!failed) return <Fragment key={round}>{this.props.children}</Fragment>;
    return (
      <div className="screen-error" role="alert" style={{ maxWidth: 560, margin: '15vh auto', padding: 24, textAlign: 'center' }}>
        <div style={{ fontSize: 40 }}>⚠️</div>
        <h2>{this.props.name ?? 'This screen'} stopped on an error</h2>
        <p>{errorText(error, 'Unknown error')}</p>
        <p>What was already saved on this terminal is kept.</p>
        <button type="button" className="btn-primary" onClick={this.reopen}>↩ Open the screen again</button>
      </div>
    );
  }
}

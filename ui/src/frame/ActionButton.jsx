import { useState } from 'react';

const VARIANTS = {
  primary: 'btn-primary', secondary: 'btn-secondary', danger: 'btn-danger',
  success: 'btn-success', outline: 'btn-outline', ghost: 'btn-ghost',
};
const SIZES = { md: 'btn-size-md', sm: 'btn-size-sm', lg: 'btn-size-lg' };

export default function ActionButton({
  variant = 'primary', size = 'md', loading, loadingLabel, success, successLabel, icon,
  iconPosition = 'left', children, disabled, className, onClick, style, type = 'button', ...rest
}) {
  const [pending, setPending] = useState(false);
  const busy = loading !== undefined ? Boolean(loading) : pending;
  const blocked = Boolean(disabled) || busy;

  const handleClick = (event) => {
    if (blocked) {
      event.preventDefault();
      return undefined;
    }
    const answer = onClick?.(event);
    if (answer && typeof answer.then === 'function') {
      setPending(true);
      // The caller's promise keeps its own outcome; the button only stops being busy.
      answer.then(() => setPending(false), () => setPending(false));
    }
    return answer;
  };

  const classes = ['action-btn', VARIANTS[variant] ?? 'btn-primary', SIZES[size] ?? 'btn-size-md'];
  if (busy) classes.push('is-loading');
  if (success) classes.push('is-success');
  if (className) classes.push(className);

  let content;
  if (busy) {
    content = (<><span className="action-btn-spinner" aria-hidden="true" /><span className="action-btn-label">{loadingLabel ?? children}</span></>);
  } else if (success) {
    content = (<><span className="action-btn-success-icon" aria-hidden="true">✓</span><span className="action-btn-label">{successLabel ?? children}</span></>);
  } else {
    const iconNode = icon ? <span className="action-btn-icon" aria-hidden="true">{icon}</span> : null;
    content = iconPosition === 'right'
      ? (<><span className="action-btn-label">{children}</span>{iconNode}</>)
      : (<>{iconNode}<span className="action-btn-label">{children}</span></>);
  }

  return (
    <button
      {...rest}
      type={type}
      className={classes.join(' ')}
      style={style}
      disabled={blocked}
      aria-busy={busy}
      aria-disabled={blocked}
      onClick={handleClick}
    >
      {content}
    </button>
  );
}

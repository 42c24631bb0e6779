import { forwardRef, useState } from 'react';

/**
 * A password input with its own show/hide toggle (the web view's built-in reveal button is
 * hidden by the sign-in screen's style rules). Other props go to the input.
 */
const PasswordField = forwardRef(function PasswordField({ disabled, ...inputProps }, ref) {
  const [shown, setShown] = useState(false);
  return (
    <div className="welcome-password-wrap">
      <input ref={ref} type={shown ? 'text' : 'password'} disabled={disabled} {...inputProps} />
      <button
        type="button"
        className="welcome-password-toggle"
        disabled={disabled}
        title={shown ? 'Hide password' : 'Show password'}
        aria-label={shown ? 'Hide password' : 'Show password'}
        onClick={() => setShown((v) => !v)}
      >
        {shown ? '🙈' : '👁'}
      </button>
    </div>
  );
});

export default PasswordField;

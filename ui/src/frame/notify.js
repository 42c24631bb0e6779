import { toast } from './notices.js';

// The workspaces' actions report through one function so they stay testable.
export function notify(kind, text) {
  (toast[kind] ?? toast.info)(text);
}

// The root's background upload schedule: a tick 4 s after any of its inputs last changed,
// every minute after that, and on every focus of the window.
import { useEffect, useRef } from 'react';

export const BACKGROUND_FIRST_MS = 4000;
export const BACKGROUND_EVERY_MS = 60000;

export function scheduleBackgroundSync(tick, env = globalThis) {
  const first = env.setTimeout(tick, BACKGROUND_FIRST_MS);
  const every = env.setInterval(tick, BACKGROUND_EVERY_MS);
  env.addEventListener?.('focus', tick);
  return () => {
    env.clearTimeout(first);
    env.clearInterval(every);
    env.removeEventListener?.('focus', tick);
  };
}

// `inputs` are the values whose change rebuilds the schedule (online flag, server address,
// school, attempt list, user token).
export function useBackgroundSync(tick, inputs) {
  const latestTick = useRef(tick);
  latestTick.current = tick;
  useEffect(() => scheduleBackgroundSync(() => { latestTick.current(); }), inputs); // eslint-disable-line react-hooks/exhaustive-deps
}

import { useEffect } from 'react';
import { invoke, listen } from './platform/bridge.js';
import { PRODUCT_NAME } from './frame/product.js';

export default function App() {
  // A close request never closes the window by itself: the native side hands it to the page,
  // and only the page ends the program.
  useEffect(() => {
    const unlisten = listen('app-close-requested', () => {
      invoke('exit_app', {}).catch((err) => console.error('Failed to exit:', err));
    });
    return unlisten;
  }, []);

  return (
    <div className="app-container">
      <main>
        <h1 className="dashboard-h1">{PRODUCT_NAME}</h1>
      </main>
    </div>
  );
}

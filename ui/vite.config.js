import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// CMake builds the page into its own build directory (TAVRIN_UI_OUT_DIR) so that the source
// tree stays clean; a plain `npm run build` still works and writes dist/.
const outDir = process.env.TAVRIN_UI_OUT_DIR || 'dist';

export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir,
    emptyOutDir: true,
    // The page is served from the executable; inlining small assets as data URLs would only
    // hide them from the asset table.
    assetsInlineLimit: 0,
    sourcemap: false,
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.{js,jsx}'],
    // Component tests render whole screens; on a small or busy machine a render can take
    // several seconds, which is no fault of the page.
    testTimeout: 20000,
  },
});

import { describe, expect, it } from 'vitest';

// The page's own imports, per source file (tests left out).
const sources = Object.entries(import.meta.glob(['/src/**/*.{js,jsx}', '!/src/**/*.test.{js,jsx}', '!/src/**/tests/**'], {
  query: '?raw', import: 'default', eager: true,
})).map(([file, text]) => [file.replace(/^\/src\//, ''), text]);

function foldersImportedBy(folder) {
  const found = new Set();
  for (const [file, text] of sources) {
    if (!file.startsWith(`${folder}/`)) continue;
    for (const [, , target] of text.matchAll(/from '((?:\.\.\/)+)([a-z]+)\//g)) found.add(target);
  }
  found.delete(folder);
  return [...found].sort();
}

describe('folder layering', () => {
  // The bridge wrapper, the server-address rules and the online-service helpers are in frame/;
  // the module-level services build on them, never the other way round.
  it.each([
    ['platform', []],
    ['services', ['frame']],
  ])('%s imports only from %j', (folder, allowed) => {
    expect(foldersImportedBy(folder).filter((f) => !allowed.includes(f))).toEqual([]);
  });

  it('frame never imports a service', () => {
    expect(foldersImportedBy('frame')).not.toContain('services');
  });
});

import { describe, expect, it } from 'vitest';

// Every page source except the tests, as text.
const sources = Object.entries(import.meta.glob(['/src/**/*.{js,jsx}', '!/src/**/*.test.{js,jsx}', '!/src/testing/**'], {
  query: '?raw', import: 'default', eager: true,
}));

describe('texts shown to people', () => {
  it('reads the sources', () => {
    expect(sources.length).toBeGreaterThan(40);
  });

  // The product's name came garbled out of the documents in places, and a few labels claimed a
  // protection the program does not give: the database is a plain file, the result archive is
  // signed, not encrypted.
  it.each([
    ['a garbled product name', /RUR Uzezive|Rozaru/],
    ['"an" before the product name', /\ban Tavrin/i],
    ['storage called encrypted', /Encrypted (Local )?Storage/i],
    ['result packages called encrypted', /encrypted (sneakernet )?result/i],
  ])('never carry %s', (_name, pattern) => {
    const found = sources.filter(([, text]) => pattern.test(text)).map(([file]) => file);
    expect(found).toEqual([]);
  });
});

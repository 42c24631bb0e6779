import { describe, expect, it } from 'vitest';
import { cleanImageName, serverImageAddress } from '../cachedImagePaths.js';

describe('cached image paths', () => {
  it.each([
    [' \\students\\12.jpg ', 'students/12.jpg'], ['//logo/crest.png', 'logo/crest.png'],
    ['Avatar.PNG', null], ['uploads/x/no-image.jpg', null], ['staff/default.png', null], ['   ', null], [undefined, null],
  ])('name of %j is %j', (input, expected) => expect(cleanImageName(input)).toBe(expected));

  const base = 'http://127.0.0.1:5000/';
  it.each([
    ['students/12.jpg', base, null],
    ['logo/crest.png', base, null],
    ['uploads/a.jpg', base, 'http://127.0.0.1:5000/uploads/a.jpg'],
    ['storage/a.jpg', base, 'http://127.0.0.1:5000/storage/a.jpg'],
    ['photos/a.jpg', base, 'http://127.0.0.1:5000/storage/photos/a.jpg'],
    ['https://cdn.example/a.jpg', base, 'https://cdn.example/a.jpg'],
    ['photos/a.jpg', undefined, null],
  ])('server address of %s', (name, server, expected) => expect(serverImageAddress(name, server)).toBe(expected));
});

import { describe, expect, it } from 'vitest';
import { fileExtension, schoolInitials, screenBinding, showsInitials } from '../loginScreenLogic.js';

describe('sign-in screen decisions', () => {
  it.each([
    ['SCHOOL.ZIP', 'zip'], ['data.backup.json', 'json'], ['package.tavrin', 'tavrin'], ['README', 'readme'], ['.json', 'json'],
  ])('extension of %s is %s', (name, ext) => expect(fileExtension(name)).toBe(ext));

  it.each([
    ['Hillcrest Academy Lagos', 'HA'], ['greenfield', 'G'], ['  St.  Mary  ', 'SM'],
  ])('initials of %s are %s', (name, initials) => expect(schoolInitials(name)).toBe(initials));

  it('uses the application icon for the empty school or a school without a name', () => {
    expect(showsInitials({ school: { name: 'Tavrin CBT Client' } })).toBe(false);
    expect(showsInitials({ school: { name: '' } })).toBe(false);
    expect(showsInitials(null)).toBe(false);
    expect(showsInitials({ school: { name: 'Hillcrest' } })).toBe(true);
  });

  it.each([
    ['bound', true, { school: { id: 9 } }, { bound: true, uninitialised: false }],
    ['no local data', false, { school: { id: 9 } }, { bound: false, uninitialised: true }],
    ['empty school', true, { school: { id: 0 } }, { bound: false, uninitialised: true }],
    ['no data', true, null, { bound: false, uninitialised: true }],
    ['negative id: neither', true, { school: { id: -1 } }, { bound: false, uninitialised: false }],
  ])('%s', (_name, has, data, expected) => expect(screenBinding(has, data)).toEqual(expected));
});

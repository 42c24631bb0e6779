// Small decisions of the sign-in screen.
import { PRODUCT_TITLE } from '../frame/schoolData.js';

// The text after the last dot, lower-cased; a name without a dot counts as a whole.
export function fileExtension(fileName) {
  const name = String(fileName ?? '');
  const dot = name.lastIndexOf('.');
  return (dot === -1 ? name : name.slice(dot + 1)).toLowerCase();
}

export function schoolInitials(name) {
  return String(name ?? '').split(' ').filter((w) => w !== '').slice(0, 2)
    .map((w) => w[0].toUpperCase()).join('');
}

export function showsInitials(schoolData) {
  const name = schoolData?.school?.name;
  return typeof name === 'string' && name !== '' && name !== PRODUCT_TITLE;
}

// Bound and uninitialised are not complements: an odd id makes neither true.
export function screenBinding(hasLocalData, schoolData) {
  const id = schoolData?.school?.id;
  const bound = Boolean(hasLocalData) && Boolean(schoolData?.school) && Number(id) > 0;
  const uninitialised = !hasLocalData || !schoolData || Number(schoolData?.school?.id) === 0;
  return { bound, uninitialised };
}

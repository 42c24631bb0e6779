// Which image a cached-image element shows: the local cache first, then the server.

const PLACEHOLDER_NAMES = new Set(['no-image.jpg', 'default.png', 'placeholder.png', 'avatar.png']);

// The cache name of an image path, or null when nothing should be loaded.
export function cleanImageName(imagePath) {
  if (typeof imagePath !== 'string' || imagePath.trim() === '') return null;
  const name = imagePath.trim().replace(/\\/g, '/').replace(/^\/+/, '');
  const lowered = name.toLowerCase();
  if (PLACEHOLDER_NAMES.has(lowered) || lowered.includes('/no-image.jpg') || lowered.includes('/default.png')) {
    return null;
  }
  return name === '' ? null : name;
}

// The server address of an image that is not cached, or null for the fallback.
export function serverImageAddress(name, serverUrl) {
  if (!serverUrl) return null;
  const base = serverUrl.replace(/\/+$/, '');
  if (name.startsWith('http://') || name.startsWith('https://')) return name;
  if (name.startsWith('uploads/') || name.startsWith('storage/')) return `${base}/${name}`;
  if (name.startsWith('students/') || name.startsWith('staff/') || name.startsWith('logo/')) return null;
  return `${base}/storage/${name}`;
}

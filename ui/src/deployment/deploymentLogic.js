// Pure helpers of the deployment manager.

export function formatTermLabel(term) {
  if (term === null || term === undefined || String(term).trim() === '') return '1st Term';
  const key = String(term).toLowerCase().trim();
  if (key === 'first' || key === '1') return '1st Term';
  if (key === 'second' || key === '2') return '2nd Term';
  if (key === 'third' || key === '3') return '3rd Term';
  return `${term} Term`;
}

export function formatLocalDateTime(text) {
  if (!text) return '';
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? String(text) : date.toLocaleString();
}

export function checksumPreview(checksum) {
  return checksum ? `${checksum.slice(0, 24)}...` : 'N/A';
}

export function versionLine(inspection) {
  const current = inspection.current_version;
  if (current !== null && current !== undefined && current !== 0) {
    return `Version ${current} → Version ${inspection.new_version}`;
  }
  return `Initial Install (v${inspection.new_version})`;
}

export function inspectionTitle(inspection) {
  return inspection.manifest?.title || `Deployment v${inspection.new_version}`;
}

export const ACCEPTED_PACKAGES = '.zip,.tavrin,application/zip';

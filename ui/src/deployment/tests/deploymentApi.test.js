import { describe, expect, it, vi } from 'vitest';
import { createDeploymentApi } from '../deploymentApi.js';
import { checksumPreview, formatTermLabel, versionLine } from '../deploymentLogic.js';

describe('deploymentApi', () => {
  it('sends the bytes as bytes, an empty password as null and a missing file name as null', async () => {
    const invoke = vi.fn(async () => ({ ok: true }));
    const api = createDeploymentApi(invoke);
    await api.inspectPackage(new Uint8Array([80, 75, 255]), '');
    await api.inspectPackage(new Uint8Array([1]), 'pw');
    await api.installPackage(new Uint8Array([2]), undefined, undefined);
    await api.installPackage(new Uint8Array([3]), 'pw', 'school.tavrin');
    await api.inspectPackage([4, 5], null);
    const bytes = (u) => new Uint8Array(u);
    expect(invoke.mock.calls).toEqual([
      ['db_inspect_deployment_package', { zipBytes: bytes([80, 75, 255]), password: null }],
      ['db_inspect_deployment_package', { zipBytes: bytes([1]), password: 'pw' }],
      ['db_install_deployment_package', { zipBytes: bytes([2]), password: null, packageFilename: null }],
      ['db_install_deployment_package', { zipBytes: bytes([3]), password: 'pw', packageFilename: 'school.tavrin' }],
      ['db_inspect_deployment_package', { zipBytes: bytes([4, 5]), password: null }],
    ]);
    for (const [, args] of invoke.mock.calls) expect(args.zipBytes).toBeInstanceOf(Uint8Array);
  });

  it('lets inspection and installation rejections through but turns failed reads into nothing', async () => {
    const invoke = vi.fn(async () => { throw 'Database connection error: locked'; });
    const api = createDeploymentApi(invoke);
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await expect(api.inspectPackage([1], null)).rejects.toBe('Database connection error: locked');
    await expect(api.installPackage([1], null, 'x.zip')).rejects.toBe('Database connection error: locked');
    expect(await api.getCurrentDeployment()).toBeNull();
    expect(await api.getDeploymentHistory()).toEqual([]);
    expect(await api.getImportHistory()).toEqual([]);
    expect(log.mock.calls.map((c) => c[0])).toEqual([
      'Failed to load current deployment:', 'Failed to load deployment history:', 'Failed to load import history:',
    ]);
    log.mockRestore();
  });
});

describe('deployment texts', () => {
  it.each([
    [undefined, '1st Term'], [null, '1st Term'], ['', '1st Term'], ['  ', '1st Term'],
    ['First', '1st Term'], [1, '1st Term'], [' 2 ', '2nd Term'], ['SECOND', '2nd Term'], [2, '2nd Term'],
    ['third', '3rd Term'], ['3', '3rd Term'], ['Summer', 'Summer Term'], [4, '4 Term'],
  ])('formatTermLabel(%j) is %s', (term, label) => {
    expect(formatTermLabel(term)).toBe(label);
  });

  it('shows a checksum preview or N/A and the version line', () => {
    expect(checksumPreview('')).toBe('N/A');
    expect(checksumPreview(null)).toBe('N/A');
    expect(checksumPreview('a'.repeat(64))).toBe(`${'a'.repeat(24)}...`);
    expect(versionLine({ current_version: 2, new_version: 3 })).toBe('Version 2 → Version 3');
    expect(versionLine({ current_version: 0, new_version: 1 })).toBe('Initial Install (v1)');
    expect(versionLine({ current_version: null, new_version: 1 })).toBe('Initial Install (v1)');
  });
});

import { describe, expect, it } from 'vitest';
import { buildActivityEntries, filterActivity, sortActivity } from './activityLog.js';

const fixture = {
  students: [{ id: 1, first_name: 'Ada', last_name: 'Obi', roll_number: 'R1' }],
  exams: [{ id: 9, title: 'Maths' }],
  attempts: [
    { student_id: 1, exam_id: 9, started_at: '2026-01-01T09:00:00Z', completed_at: '2026-01-01T09:30:00Z', is_synced: true, behavior: { tab_switch_count: 0 } },
    // Still running, flagged twice.
    { student_id: 1, exam_id: 9, started_at: '2026-01-01T11:00:00Z', completed_at: null, behavior: { tab_switch_count: 2 } },
    // A deleted student and exam, submitted and flagged.
    { student_id: 5, exam_id: 42, started_at: '2026-01-01T08:00:00Z', completed_at: '2026-01-01T10:00:00Z', is_synced: false, cheat_status: 'cleared', behavior: { tab_switch_count: 1 } },
  ],
  batches: [
    { id: 1, batch_uuid: 'b-1', direction: 'upload', status: 'partial', started_at: '2026-01-01T10:00:00Z', items_accepted: 2, items_already_processed: 0, items_failed: 1, deployment_updated: true },
    { id: 2, batch_uuid: 'b-2', direction: 'upload', status: 'in_progress', started_at: '2026-01-01T12:00:00Z', items_accepted: 0, items_already_processed: 1, items_failed: 0 },
  ],
};

describe('activity log', () => {
  const entries = buildActivityEntries(fixture);

  it('derives the entries of each kind with their texts', () => {
    expect(entries.map((e) => [e.type, e.title, e.badge, e.badgeColor, e.details])).toEqual([
      ['attempt', 'Ada Obi completed Maths', 'Synced', '#28c76f', 'Roll: R1'],
      ['security', 'Proctoring Alert: Ada Obi', '2 Flags', '#ea5455', 'Cheat status: flagged'],
      ['attempt', 'Student #5 completed Exam #42', 'Queued', '#ff9f43', undefined],
      ['security', 'Proctoring Alert: Student #5', '1 Flags', '#ea5455', 'Cheat status: cleared'],
      ['sync', 'Cloud Sync Session (UPLOAD)', 'PARTIAL', '#ea5455', 'b-1'],
      ['sync', 'Cloud Sync Session (UPLOAD)', 'IN_PROGRESS', '#7367f0', 'b-2'],
    ]);
    expect(entries[1]).toMatchObject({ timestamp: '2026-01-01T11:00:00Z', description: 'Candidate registered 2 window/tab switch event(s) during Maths.' });
    expect(entries[4].description).toBe('Uploaded 2 attempt(s), 0 already processed, 1 failed. Package updated.');
  });

  it('sorts newest first keeping build order for equal times, and filters by kind', () => {
    const sorted = sortActivity(entries);
    expect(sorted.map((e) => e.id)).toEqual(['sync-2', 'security-1', 'attempt-2', 'sync-1', 'attempt-0', 'security-2']);
    expect(filterActivity(sorted, 'security').map((e) => e.id)).toEqual(['security-1', 'security-2']);
    expect(filterActivity(sorted, 'all')).toHaveLength(6);
  });
});

import { useEffect, useState } from 'react';
import { stationLabel } from '../frame/stationLabel.js';
import { invokeCommand } from '../frame/commands.js';
import { attemptTag, homeSummary, localHoursMinutes } from './homeLogic.js';

async function currentDeployment() {
  try {
    const answer = await invokeCommand('db_get_current_deployment', {});
    const record = typeof answer === 'string' && answer !== '' ? JSON.parse(answer) : answer;
    return record && typeof record === 'object' ? record : null;
  } catch {
    return null;
  }
}

// Controls lead only to the tabs the workspace offers (`availableTabs`).
export default function AdminHome({ school, exams = [], students = [], attempts = [], terminalIdentity, config, isOnline, onNavigate, availableTabs }) {
  const [deployment, setDeployment] = useState(null);
  useEffect(() => {
    let shown = true;
    currentDeployment().then((record) => shown && setDeployment(record));
    return () => {
      shown = false;
    };
  }, []);

  const s = homeSummary({ school, exams, students, attempts, terminalIdentity, config, deployment });
  const go = (tab) => () => onNavigate?.(tab);
  const can = (tab) => !availableTabs || availableTabs.includes(tab);
  const actions = [
    ['sync', '🔄 Sync Cloud Now'],
    ['deployment', '📦 Import Package'],
    ['attempts_tab', '📊 Review Results'],
    ['terminal', '💻 Terminal Details'],
  ].filter(([tab]) => can(tab));
  const figures = [
    ['Examinations', '📚', s.examCount, `${s.availableExamCount} Active and Available`, 'exams'],
    ['Registered Candidates', '🎓', s.studentCount, 'Included in local roster', 'students'],
    ['Completed Tests', '📝', s.completedCount, `${s.syncedCount} synced to cloud`, 'attempts_tab'],
    ['Sync Queue', '🔄', s.pendingCount, s.queueLine, 'sync'],
  ];
  const uuid = terminalIdentity?.terminal_uuid;

  return (
    <div className="ws-page">
      <div className="ws-spread">
        <div>
          <div className="ws-row">
            <h1 className="dashboard-h1">CBT Administrator Workspace</h1>
            <span className={`ws-tag ${isOnline ? 'green' : 'grey'}`}>● {isOnline ? 'Server Online' : 'Operating Offline'}</span>
          </div>
          <p className="dashboard-subtitle">{[school?.name ?? '', s.session, s.term].join(' • ')}</p>
        </div>
        <div className="ws-card ws-row">
          <div>
            <div className="ws-small">Active Deployment</div>
            <strong>{deployment ? `v${deployment.deployment_version}` : 'v1 (Initial)'}</strong>
          </div>
          {can('deployment') && (
            <button type="button" className="btn-outline btn-size-sm" onClick={go('deployment')}>
              Manage
            </button>
          )}
        </div>
      </div>

      <section
        className="ws-readiness"
        aria-label="Examination Readiness Status"
        style={{ background: s.ready ? '#f0fdf4' : '#fffbeb', borderColor: s.ready ? '#86efac' : '#fcd34d' }}
      >
        <div className="ws-spread">
          <div className="ws-row">
            <span style={{ fontSize: '1.5rem' }}>{s.ready ? '🛡️' : '⚠️'}</span>
            <div>
              <div className="ws-row">
                <h2 style={{ fontSize: '1.05rem' }}>Examination Readiness Status</h2>
                <span className={`ws-tag ${s.ready ? 'green' : 'amber'}`}>{s.ready ? 'Ready for Examination' : 'Attention Required'}</span>
              </div>
              <p className="ws-small">
                {s.ready
                  ? 'This CBT computer meets all operational criteria and is ready to deliver examinations to candidates.'
                  : 'One or more operational prerequisites need attention before opening examinations.'}
              </p>
            </div>
          </div>
          {can('instructions') && (
            <button type="button" className="btn-outline btn-size-sm" onClick={go('instructions')}>
              📖 View Checklist
            </button>
          )}
        </div>
        <div className="ws-checklist">
          {s.checklist.map((item) => (
            <div key={item.name} className="ws-check">
              <span>{item.icon}</span>
              <div>
                <strong style={{ fontSize: '.85rem' }}>{item.name}</strong>
                <div className="ws-small">{item.detail}</div>
              </div>
            </div>
          ))}
        </div>
      </section>

      <div className="ws-figures">
        {figures.map(([caption, icon, value, line, tab]) => {
          const body = (
            <>
              <span className="ws-figure-caption">
                {icon} {caption}
              </span>
              <span className="ws-figure-value">{value}</span>
              <span className="ws-small">{line}</span>
            </>
          );
          return can(tab) ? (
            <button type="button" key={caption} className="ws-figure" onClick={go(tab)}>
              {body}
            </button>
          ) : (
            <div key={caption} className="ws-figure">
              {body}
            </div>
          );
        })}
      </div>

      {actions.length > 0 && (
        <section className="ws-card">
          <h3 style={{ fontSize: '.95rem', marginBottom: '.6rem' }}>Quick Management Actions</h3>
          <div className="ws-row">
            {actions.map(([tab, label]) => (
              <button type="button" key={tab} className="btn-secondary" onClick={go(tab)}>
                {label}
              </button>
            ))}
          </div>
        </section>
      )}

      <div className="ws-grid" style={{ gridTemplateColumns: 'repeat(auto-fit, minmax(320px, 1fr))' }}>
        <section className="ws-card">
          <div className="ws-spread" style={{ marginBottom: '.6rem' }}>
            <h3 style={{ fontSize: '.95rem' }}>Recent Test Submissions</h3>
            {can('activity') && (
              <button type="button" className="btn-ghost btn-size-sm" onClick={go('activity')}>
                View All →
              </button>
            )}
          </div>
          {s.recent.length === 0 ? (
            <p className="ws-empty">No examination attempts completed on this terminal yet.</p>
          ) : (
            s.recent.map((attempt, i) => {
              const student = students.find((st) => st.id === attempt.student_id);
              const exam = exams.find((e) => e.id === attempt.exam_id);
              const tag = attemptTag(attempt);
              return (
                <div key={i} className="ws-spread" style={{ padding: '.4rem 0', borderBottom: '1px solid #f1f5f9' }}>
                  <div>
                    <strong style={{ fontSize: '.85rem' }}>
                      {student ? `${student.first_name} ${student.last_name}` : `Student #${attempt.student_id}`}
                    </strong>
                    <div className="ws-small">
                      {exam ? exam.title : `Exam #${attempt.exam_id}`} • {localHoursMinutes(attempt.completed_at)}
                    </div>
                  </div>
                  <span className={`ws-tag ${tag.tone}`}>{tag.label}</span>
                </div>
              );
            })
          )}
        </section>

        <section className="ws-card">
          <h3 style={{ fontSize: '.95rem', marginBottom: '.6rem' }}>Terminal Details</h3>
          <dl className="ws-params" style={{ gridTemplateColumns: 'auto 1fr' }}>
            <dt className="ws-small">Terminal Name:</dt>
            <dd>{stationLabel(terminalIdentity, config)}</dd>
            <dt className="ws-small">Terminal UUID:</dt>
            <dd>{uuid ? `${uuid.slice(0, 16)}...` : 'Auto-assigned'}</dd>
            <dt className="ws-small">Location / Lab:</dt>
            <dd>{terminalIdentity?.terminal_location || 'Main Exam Hall'}</dd>
            <dt className="ws-small">Engine & Storage:</dt>
            <dd>Local Storage</dd>
            <dt className="ws-small">Last Sync Time:</dt>
            <dd>{config?.last_sync_at ? localHoursMinutes(config.last_sync_at) : 'Never'}</dd>
          </dl>
          <div className="ws-row" style={{ marginTop: '.75rem' }}>
            {can('terminal') && (
              <button type="button" className="btn-outline btn-size-sm" onClick={go('terminal')}>Configure Station</button>
            )}
            {can('sync') && (
              <button type="button" className="btn-outline btn-size-sm" onClick={go('sync')}>Sync Station</button>
            )}
          </div>
        </section>
      </div>
    </div>
  );
}

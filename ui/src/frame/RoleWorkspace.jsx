// Where a signed-in user lands when the page has no workspace of its own for the role
// (the candidate's): it shows who is signed in and the way out.
const ROLE_LABELS = { admin: 'Admin', teacher: 'Invigilator', student: 'Candidate' };

export default function RoleWorkspace({ user, school, onLogout }) {
  return (
    <main aria-label={`${ROLE_LABELS[user.role] ?? 'User'} workspace`} data-role={user.role} style={{ minHeight: '100vh', padding: 32, boxSizing: 'border-box' }}>
      <h1 className="dashboard-h1">{user.name}</h1>
      <p className="dashboard-subtitle">{ROLE_LABELS[user.role]} · {school?.name}</p>
      <button type="button" className="btn-secondary" onClick={onLogout}>Sign Out</button>
    </main>
  );
}

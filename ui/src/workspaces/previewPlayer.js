// The staff preview player (the exam player in preview mode) mounts here once
// it exists; until then the workspaces offer no preview buttons.
export const PreviewPlayer = null;

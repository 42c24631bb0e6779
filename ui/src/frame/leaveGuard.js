// A screen holding work that is not saved (marks the store refused, notes not applied) says so
// here; the workspace asks it before it shows another screen in its place, which would drop
// that work. One screen holds it at a time: the one on show.

let ask = null;

// Registers `check` (async, answers whether the screen may be left) until the returned function
// is called.
export function holdLeave(check) {
  ask = check;
  return () => {
    if (ask === check) ask = null;
  };
}

// Whether the screen on show may be left: true when it holds nothing, else what it answers.
export async function mayLeave() {
  return ask ? Boolean(await ask()) : true;
}

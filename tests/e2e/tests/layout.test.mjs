// What the page looks like in a 1024x768 window, measured in the real page, one program start:
// the header rows stay inside the window, fields are one text line high, the player's options
// start at the left, its navigator legend has swatches and the essay box is body text, and the
// invigilator's results line up with their title. Dialogs, the export confirmation, the grading
// script and the forms are measured at 1366x850 as well: every backdrop covers the header, tags
// keep whole words, a row's buttons share one height and fields stand under their labels.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { invokeOk as invoke, launchBrowser, startServer, submitSignIn, until, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const WIDTH = 1024;
const HEIGHT = 768;
// The two windows a school's terminals have; the last one is the one the tests go on in.
const SIZES = [{ width: 1366, height: 850 }, { width: WIDTH, height: HEIGHT }];

function schoolPayload(baseUrl) {
  const data = buildSchool({ baseUrl, students: 3 });
  data.exams.push({
    id: 700, title: 'Civic Education Theory', subject_name: 'Civic Education', subject_id: 11, question_types: 'essay', status: 'active',
    duration: 30, essay_duration: 30, attempt_limit: 1, show_result: false, class_ids: [3], essay_num_questions: 1,
  });
  data.essay_questions.push({ id: 7001, assessment_id: 700, parent_id: null, question: '<p>Explain the rule of law.</p>', marks: 10, is_compulsory: 1 });
  return data;
}

// An essay script waiting for its mark; tab switches make it a flagged one.
function essayScript(student, tabSwitches) {
  return {
    student_id: student, exam_id: 700, attempt_number: 1, attempt_uuid: `att-layout-essay-${student}`, component_type: 'essay', type: 'essay',
    started_at: '2026-02-03T09:00:00Z', completed_at: '2026-02-03T09:30:00Z', is_synced: false,
    tab_switch_count: tabSwitches, inactive_time: 0, attempted_navigation: false, attempted_close: false,
    answers: [{ question_id: 7001, type: 'essay', written_text: 'Everyone, the government included, is bound by the law.', marking_status: 'pending' }],
  };
}

// Lays the page out at each window size in turn and collects what `measure` finds wrong there.
async function atBothSizes(page, measure) {
  const faults = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    for (const fault of await measure(size)) faults.push(`${size.width}x${size.height}: ${fault}`);
  }
  return faults;
}

// The colour a user sees at one point of the window: a one-pixel screenshot, whose first pixel
// comes out of any PNG row filter as it is (its left and upper neighbours count as zero).
async function seenAt(page, x, y) {
  const png = await page.screenshot({ clip: { x, y, width: 1, height: 1 } });
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('ascii', at + 4, at + 8) === 'IDAT') data.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const row = inflateSync(Buffer.concat(data));
  return [row[1], row[2], row[3]];
}

let lastSeen = null;
// With a dialog open, a click into the header reaches the backdrop (or the dialog), and the
// header's white search row is seen dimmed.
async function headerBehindBackdrop(page) {
  const { faults, plain } = await page.evaluate(() => {
    const header = document.querySelector('header.desktop-header-two-row');
    const box = header.getBoundingClientRect();
    const row2 = header.querySelector('.desktop-row2').getBoundingClientRect();
    const found = [];
    for (const [x, y] of [[box.left + box.width * 0.5, box.top + box.height * 0.25], [box.left + box.width * 0.2, row2.top + row2.height / 2]]) {
      const hit = document.elementFromPoint(x, y);
      if (header.contains(hit)) found.push(`the header's ${hit.className || hit.tagName} at (${Math.round(x)}, ${Math.round(y)}) is uncovered`);
    }
    return { faults: found, plain: { x: Math.round(row2.right - 30), y: Math.round(row2.top + row2.height / 2) } };
  });
  const colour = await seenAt(page, plain.x, plain.y);
  lastSeen = colour;
  if (colour.reduce((sum, c) => sum + c, 0) > 3 * 230) faults.push(`the header is seen undimmed: rgb(${colour}) at (${plain.x}, ${plain.y})`);
  return faults;
}

// Tags and pills that do not show their whole text on one line: wider than their box, wrapped,
// or cut by a clipping box around them (hidden behind the row's end included).
function cutTags(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].flatMap((tag) => {
    const box = tag.getBoundingClientRect();
    const style = getComputedStyle(tag);
    const px = (name) => parseFloat(style[name]) || 0;
    const line = style.lineHeight === 'normal' ? 1.25 * px('fontSize') : px('lineHeight');
    const content = box.height - px('paddingTop') - px('paddingBottom') - px('borderTopWidth') - px('borderBottomWidth');
    const why = [];
    if (tag.scrollWidth > tag.clientWidth) why.push(`${tag.scrollWidth} px of text in ${tag.clientWidth}`);
    if (content > 1.6 * line) why.push(`${Math.round(content)} px high for a ${Math.round(line)} px line`);
    for (let up = tag.parentElement; up && up !== document.body; up = up.parentElement) {
      if (getComputedStyle(up).overflowX === 'visible') continue;
      const clip = up.getBoundingClientRect();
      if (box.right > clip.right + 0.5 || box.left < clip.left - 0.5) {
        why.push(`cut by ${up.className || up.tagName} (${Math.round(box.left)}-${Math.round(box.right)} in ${Math.round(clip.left)}-${Math.round(clip.right)})`);
        break;
      }
    }
    return why.length ? [`"${tag.textContent}": ${why.join(', ')}`] : [];
  }), selector);
}

// Buttons of one row that differ in height.
function unevenButtons(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].flatMap((row) => {
    const heights = [...row.querySelectorAll(':scope > button, :scope > .action-btn')].map((b) => Math.round(b.getBoundingClientRect().height));
    return new Set(heights).size > 1 ? [`${row.textContent.trim().slice(0, 60)}: heights ${heights}`] : [];
  }), selector);
}

// Rows that are wider than the window, or whose content reaches past its right edge.
function rowsPastTheWindow(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].flatMap((row) => {
    const past = [...row.querySelectorAll('*')].filter((el) => el.getBoundingClientRect().right > window.innerWidth + 0.5);
    return row.scrollWidth > row.clientWidth || row.getBoundingClientRect().right > window.innerWidth + 0.5 || past.length > 0
      ? [`${row.className}: ${row.scrollWidth} px for ${row.clientWidth}; past the edge: ${past.map((el) => el.className || el.tagName).join(', ')}`]
      : [];
  }), selector);
}

// Fields whose content box is taller than one line of their own text.
function tallFields(page, selector) {
  return page.evaluate((sel) => [...document.querySelectorAll(sel)].flatMap((field) => {
    const style = getComputedStyle(field);
    const px = (name) => parseFloat(style[name]) || 0;
    const content = field.getBoundingClientRect().height - px('paddingTop') - px('paddingBottom') - px('borderTopWidth') - px('borderBottomWidth');
    const line = style.lineHeight === 'normal' ? 1.25 * px('fontSize') : px('lineHeight');
    return content > line + 2 ? [`${field.outerHTML.slice(0, 80)}: ${Math.round(content)} px for a ${Math.round(line)} px line`] : [];
  }), selector);
}

describe('layout at 1024x768 and 1366x850', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');
  const player = () => page.getByRole('application', { name: 'Examination player' });
  // How the header looks behind the page's dialogs: every backdrop dims it alike.
  let dialogDim;

  // Measures at both sizes what a click into the header reaches while `dialog` is open, then
  // presses the dialog's button `leave` (its cancel, say).
  async function headerWhileOpen(dialog, leave) {
    const button = dialog.getByRole('button', { name: leave, exact: true }).first();
    await button.waitFor();
    const faults = await atBothSizes(page, () => headerBehindBackdrop(page));
    await button.click();
    return faults;
  }

  async function signIn(identifier, password) {
    await submitSignIn(page, identifier, password);
    await header().waitFor();
  }

  before(async () => {
    fake = await startFakeServer({ students: 3 });
    // The server refuses every upload, so the attempts stay ready for a USB export.
    fake.sync.setMode('reject-some', ['att-layout-1', 'att-layout-2', 'att-layout-essay-1', 'att-layout-essay-2']);
    server = await startServer();
    await invoke(server, 'initialize_terminal', {
      terminalUuid: '7d1b9c1e-8a4d-4e6f-9b2a-1c3d5e7f9a0b', terminalLabel: 'Lab E - PC 04', terminalLocation: 'ICT Lab E',
    });
    await invoke(server, 'db_save_sync_payload', { payloadJson: JSON.stringify(schoolPayload(fake.url)) });
    for (const student of [1, 2]) {
      await invoke(server, 'db_save_attempt', {
        attemptJson: JSON.stringify({
          student_id: student, exam_id: 100, attempt_number: 1, attempt_uuid: `att-layout-${student}`, component_type: 'mcq', type: 'mcq',
          started_at: '2026-02-02T09:00:00Z', completed_at: '2026-02-02T09:30:00Z', is_synced: false,
          tab_switch_count: 0, inactive_time: 0, attempted_navigation: false, attempted_close: false,
          answers: [{ question_id: 1000, selected_option: 'B', is_correct: true, marks: 1.0 }],
        }),
      });
    }
    await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(essayScript(1, 5)) });
    await invoke(server, 'db_save_attempt', { attemptJson: JSON.stringify(essayScript(2, 0)) });
    browser = await launchBrowser();
    page = browser.page;
    log = await watchPage(page);
    await page.addInitScript((url) => localStorage.setItem('tavrin_dev_api_url', url), fake.url);
    await page.setViewportSize({ width: WIDTH, height: HEIGHT });
    await page.goto(server.url);
  });

  after(async () => {
    await browser?.close();
    await server?.stop();
    await fake?.stop();
  });

  it('the USB export centre: header rows inside the window, fields one line high', async () => {
    await signIn('admin@hillcrest.test', 'admin-pass');
    await header().getByRole('button', { name: /^Results\b/ }).click();
    await header().getByRole('menuitem', { name: /USB Result Export Center/ }).click();
    await page.getByRole('heading', { name: 'USB Result Export Center' }).waitFor();
    const destination = page.getByRole('textbox', { name: /Custom Destination/ });
    await destination.waitFor();
    assert.deepEqual(await rowsPastTheWindow(page, '.desktop-row1, .desktop-row2'), []);
    assert.deepEqual(await tallFields(page, 'main input[type="text"], main select'), []);
    // The Linux places, not the Windows ones.
    assert.equal(await destination.getAttribute('placeholder'),
      'Leave blank for default application data/exports folder, or enter e.g. /media/usb/CBT_Results');
    // The attempts table starts inside the window.
    const table = await page.locator('.usb-table').boundingBox();
    assert.ok(table && table.y < HEIGHT, `attempts table at ${table?.y}`);

    // The deployment tab's cards keep a margin from the window's edges.
    await header().getByRole('button', { name: 'More', exact: true }).click();
    await header().getByRole('menuitem', { name: /Deployments/ }).click();
    const card = await page.locator('.dep-card').first().boundingBox();
    assert.ok(card.x >= 16 && card.x + card.width <= WIDTH - 16, `deployment card from ${card.x} to ${card.x + card.width}`);
  });

  // The header's first row at 1024 px in its widest states, forced into the real header: every
  // text its right part can show at its longest ("Sync Failed", "Offline", four-digit badges,
  // long names), with the admin's row as it is and with the wider one of the 1366 px layout (the
  // one a window shows until it has handled a resize). Nothing may reach past the window; the
  // labels that fold away stay in the page for screen readers.
  it('the header\'s right part gives way at 1024 px in its widest states', async () => {
    const faults = [];
    for (const wideNav of [false, true]) {
      faults.push(...await page.evaluate((wide) => {
        const undo = [];
        const setText = (el, text) => {
          const old = el.textContent;
          el.textContent = text;
          undo.push(() => { el.textContent = old; });
        };
        const add = (parent, el) => {
          parent.append(el);
          undo.push(() => el.remove());
        };
        const row = document.querySelector('.desktop-row1');
        const badge = () => Object.assign(document.createElement('span'), { className: 'desktop-badge-count', textContent: '9999' });
        // A label is its own element, or the text beside the pill's symbol.
        const label = (owner, sel) => row.querySelector(sel)
          ?? [...row.querySelector(owner).childNodes].find((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
        setText(label('.desktop-status-pill', '.desktop-status-label'), 'Offline');
        setText(label('.desktop-sync-btn', '.desktop-sync-label'), 'Sync Failed');
        add(row.querySelector('.desktop-sync-btn'), badge());
        setText(row.querySelector('.desktop-terminal-name'), 'Examination Hall B - Workstation 104 (North Wing)');
        setText(row.querySelector('.desktop-user-name'), 'Oluwaseun Adebayo-Williamson Nwachukwu');
        const nav = row.querySelector('.desktop-nav-menu');
        const results = [...nav.querySelectorAll('.desktop-menu-item')].find((b) => b.textContent.startsWith('Results'));
        if (!results.querySelector('.desktop-badge-count')) add(results, badge());
        if (wide) {
          const more = [...nav.children].find((el) => el.textContent.startsWith('More'));
          for (const label of ['Sync Center', 'System', 'Help']) {
            const item = more.cloneNode(true);
            item.querySelector('.desktop-menu-item').firstChild.textContent = label;
            add(nav, item);
          }
        }
        const past = [...row.querySelectorAll('*')].filter((el) => el.getBoundingClientRect().right > window.innerWidth + 0.5)
          .map((el) => `${el.className || el.tagName} ends at ${Math.round(el.getBoundingClientRect().right)}`);
        const why = past.length ? [`${wide ? 'wide' : 'compact'} row: ${past.join(', ')}`] : [];
        if (row.scrollWidth > row.clientWidth) why.push(`${wide ? 'wide' : 'compact'} row: ${row.scrollWidth} px for ${row.clientWidth}`);
        const user = row.querySelector('.desktop-user-btn').getBoundingClientRect();
        if (user.width < 40) why.push(`the user button is ${Math.round(user.width)} px wide`);
        for (const text of ['Sync Failed', 'Offline']) if (!row.textContent.includes(text)) why.push(`"${text}" left the page`);
        undo.reverse().forEach((step) => step());
        return why;
      }, wideNav));
    }
    // In its ordinary state at 1024 px the labels show in full.
    const folded = await page.evaluate(() => ['.desktop-status-label', '.desktop-sync-label']
      .filter((sel) => { const el = document.querySelector(sel); return el && (el.getBoundingClientRect().width < 2 || el.scrollWidth > el.clientWidth + 1); }));
    assert.deepEqual(faults, []);
    assert.deepEqual(folded, []);
  });

  it('a sheet\'s close button keeps its own size', async () => {
    await header().getByRole('button', { name: 'Examinations', exact: true }).click();
    await page.getByRole('article', { name: 'Mathematics Mid-Term' }).getByRole('button', { name: 'Details' }).click();
    const close = page.locator('.ws-sheet-head .ws-close').first();
    await close.waitFor();
    const box = await close.boundingBox();
    assert.ok(box.height <= 40 && box.width <= 48, `close button ${box.width}x${box.height}`);
    await close.click();
    await close.waitFor({ state: 'detached' });
  });

  it('the settings screen\'s dialogs cover the header: the PIN dialog and both reset steps', async () => {
    await header().getByRole('button', { name: 'More', exact: true }).click();
    await header().getByRole('menuitem', { name: /Settings/ }).click();
    await page.getByRole('button', { name: /Collection PIN$/ }).click();
    const pin = page.getByRole('dialog', { name: /Results Collection PIN/ });
    const faults = await headerWhileOpen(pin, 'Cancel');
    dialogDim = lastSeen;
    await pin.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Reset Terminal', exact: true }).click();
    faults.push(...await headerWhileOpen(page.getByRole('dialog', { name: 'Reset Terminal' }), 'Continue to Reset →'));
    const final = page.getByRole('dialog', { name: 'Final Confirmation' });
    faults.push(...await headerWhileOpen(final, 'Cancel'));
    await final.waitFor({ state: 'detached' });
    assert.deepEqual(faults, []);
  });

  // The dialogs the header opens by itself (an update found after the connection came back) or
  // from its keys (the collection PIN) while a page dialog is open: the one opened last is drawn
  // on top, where the focus went, at both sizes. The collection screen that the PIN opens covers
  // the workspace with its open dialog.
  it('a dialog the header opens over a page dialog is the one on top and holds the focus; the collection screen covers both', async () => {
    // The header's check after sign-in has had its answer (no release then).
    await until('the update check after sign-in', () => fake.updates.checks().length > 0);
    await invoke(server, 'db_set_collection_pin', { pin: '2468' });
    await page.getByRole('button', { name: /Collection PIN$/ }).click();
    const pin = page.getByRole('dialog', { name: /Results Collection PIN/ });
    await pin.getByRole('button', { name: 'Cancel' }).waitFor();

    async function onTop(dialog) {
      await dialog.waitFor();
      return atBothSizes(page, () => dialog.evaluate((panel) => {
        const box = panel.getBoundingClientRect();
        const hit = document.elementFromPoint(box.left + box.width / 2, box.top + 12);
        const why = [];
        if (!panel.contains(hit)) why.push(`"${panel.getAttribute('aria-label')}" lies under ${hit?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? hit?.className}`);
        if (!panel.contains(document.activeElement)) why.push(`the focus is on ${document.activeElement?.outerHTML.slice(0, 60)}`);
        return why;
      }));
    }

    await page.keyboard.press('Control+Shift+U');
    const collection = page.getByRole('dialog', { name: 'Results Collection Access' });
    const faults = await onTop(collection);
    for (const [i, digit] of [...'2468'].entries()) await collection.getByLabel(`Digit ${i + 1} of 4`).fill(digit);
    const screen = page.getByRole('main', { name: 'Offline Results Collection' });
    await screen.getByText('PIN Authorized').waitFor();
    await collection.waitFor({ state: 'detached' });
    faults.push(...await atBothSizes(page, () => screen.evaluate((main) => {
      const hit = document.elementFromPoint(innerWidth / 2, innerHeight / 2);
      return main.contains(hit) ? [] : [`the collection screen lies under ${hit?.closest('[role="dialog"]')?.getAttribute('aria-label') ?? hit?.className}`];
    })));
    // Not a click: a button under another layer cannot be clicked.
    await screen.getByRole('button', { name: '✕ Exit & Back to Login' }).dispatchEvent('click');
    await screen.waitFor({ state: 'detached' });

    fake.updates.setRelease({ version: '9.9.9', markerPath: '/nonexistent/tavrin-layout-marker', digest: 'right' });
    // Back online after a drop, the header looks for a release again a few seconds later.
    await browser.context.setOffline(true);
    await browser.context.setOffline(false);
    const update = page.getByRole('dialog', { name: 'Update Available' });
    try {
      faults.push(...await onTop(update));
    } finally {
      fake.updates.setRelease(null);
    }
    await page.keyboard.press('Escape');
    await update.waitFor({ state: 'detached' });
    await pin.getByRole('button', { name: 'Cancel' }).click();
    await pin.waitFor({ state: 'detached' });
    assert.deepEqual(faults, []);
  });

  it('the USB export: pills on one line, a confirmation sheet of its own width', async () => {
    await header().getByRole('button', { name: /^Results\b/ }).click();
    await header().getByRole('menuitem', { name: /USB Result Export Center/ }).click();
    await page.locator('.usb-table .ws-tag').first().waitFor();
    const faults = await atBothSizes(page, () => cutTags(page, '.usb-table .ws-tag'));
    await page.getByRole('button', { name: '⚡ Select Ready Only' }).click();
    await page.getByRole('button', { name: /Export Selected \([1-9]/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Export Examination Results?' });
    await dialog.waitFor();
    faults.push(...await atBothSizes(page, async () => {
      const box = await dialog.boundingBox();
      return box.width <= 640 ? [] : [`the confirmation is ${Math.round(box.width)} px wide`];
    }));
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'detached' });
    assert.deepEqual(faults, []);
  });

  it('an essay script in grading: whole roster tags, even buttons, fields under labels, the verdict in its card, plain batch log', async () => {
    await header().getByRole('button', { name: /^Results\b/ }).click();
    await header().getByRole('menuitem', { name: /Results & Provisional Grading/ }).click();
    await page.getByRole('article', { name: 'Civic Education Theory' })
      .getByRole('button', { name: '✍️ Review Student Response & Mark Essay' }).click();
    const roster = page.getByRole('complementary', { name: 'Candidates' });
    await roster.getByRole('button', { name: /Ada Obi/ }).click();
    await roster.locator('.ws-tag').first().waitFor();
    const faults = await atBothSizes(page, () => cutTags(page, '.gr-roster .ws-tag, .gr-roster .gr-pill'));

    await page.getByRole('tab', { name: /Essay Responses/ }).click();
    await page.getByRole('button', { name: '🤖 Autograde with AI' }).waitFor();
    faults.push(...await atBothSizes(page, () => unevenButtons(page, '.gr-essay .ws-row, .ws-row:has(> .action-btn.btn-size-sm)')));

    await page.getByRole('button', { name: '✏️ Enter Manual Score' }).click();
    const editor = page.locator('.gr-editor');
    await editor.waitFor();
    faults.push(...await atBothSizes(page, () => editor.evaluate((box) => {
      const width = box.getBoundingClientRect().width - parseFloat(getComputedStyle(box).paddingLeft) - parseFloat(getComputedStyle(box).paddingRight);
      return [...box.querySelectorAll('label')].flatMap((label) => {
        const field = label.querySelector('input, textarea').getBoundingClientRect();
        const own = label.getBoundingClientRect();
        const why = [];
        if (field.top < own.top + 8) why.push(`the field is beside its label text, ${Math.round(field.top - own.top)} px below its top`);
        if (Math.abs(field.left - own.left) > 1) why.push(`the field starts ${Math.round(field.left - own.left)} px right of its label`);
        if (field.width < 0.9 * width) why.push(`${Math.round(field.width)} px wide in a ${Math.round(width)} px editor`);
        return why.length ? [`"${label.firstChild.textContent.trim()}": ${why.join(', ')}`] : [];
      });
    })));
    await editor.getByRole('button', { name: 'Cancel' }).click();

    await page.getByRole('tab', { name: /Behaviour/ }).click();
    const verdict = page.getByRole('combobox').filter({ hasText: 'Cleared' });
    faults.push(...await atBothSizes(page, () => verdict.evaluate((select) => {
      const card = select.closest('.ws-card');
      const edge = card.getBoundingClientRect().right - parseFloat(getComputedStyle(card).borderRightWidth);
      const right = select.getBoundingClientRect().right;
      return right > edge + 0.5 ? [`the verdict select ends at ${Math.round(right)}, its card at ${Math.round(edge)}`] : [];
    })));

    await page.getByRole('button', { name: '📊 Convert Scores to CA' }).click();
    const conversion = page.getByRole('dialog', { name: 'Convert CBT Scores' });
    await conversion.getByRole('combobox', { name: 'CA scheme' }).waitFor();
    faults.push(...await atBothSizes(page, () => conversion.evaluate((dialog) => {
      // The numbered field captions: the text that starts an element.
      const captions = [...dialog.querySelectorAll('*')].filter((el) => el.firstChild?.nodeType === Node.TEXT_NODE && /^\d\. /.test(el.firstChild.textContent));
      const looks = captions.map((el) => `${getComputedStyle(el).fontSize} ${getComputedStyle(el).fontWeight}`);
      return captions.length >= 3 && new Set(looks).size === 1 ? [] : [`field captions ${captions.map((el, i) => `"${el.firstChild.textContent.trim()}" ${looks[i]}`).join('; ')}`];
    })));
    await page.keyboard.press('Escape');
    await conversion.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: /AI Mark Batch \(\d+ Pending\)/ }).click();
    faults.push(...await headerWhileOpen(page.getByRole('dialog', { name: 'Start AI Batch Grading?' }), 'Start Batch Grading'));
    if (lastSeen.some((c, i) => Math.abs(c - dialogDim[i]) > 4)) faults.push(`the confirmation dims the header to rgb(${lastSeen}), the page's dialogs to rgb(${dialogDim})`);
    const queue = page.getByRole('dialog', { name: 'AI Batch Marking Queue' });
    await queue.getByRole('button', { name: 'Complete & Close' }).waitFor();
    const lines = (await queue.getByLabel('Batch log').locator('div').allTextContents()).filter((line) => line.includes('Grading Essay Question'));
    assert.ok(lines.length > 0, 'the log names the questions');
    for (const line of lines) if (line.includes('<') || !line.includes('"Explain the rule of law....')) faults.push(`log line ${line}`);
    await queue.getByRole('button', { name: 'Complete & Close' }).click();
    await queue.waitFor({ state: 'detached' });
    assert.deepEqual(faults, []);
  });

  it('sync settings line their fields up; deployment tiles keep their values inside', async () => {
    await header().getByRole('button', { name: 'More', exact: true }).click();
    await header().getByRole('menuitem', { name: /Sync & Transfer/ }).click();
    await page.getByRole('tab', { name: 'Sync Settings & Automation' }).click();
    const form = page.getByRole('form', { name: 'Sync settings' });
    await form.waitFor();
    const faults = await atBothSizes(page, () => form.evaluate((card) => {
      const why = [];
      const url = card.querySelector('#sync-server-url').getBoundingClientRect();
      const token = card.querySelector('#sync-token').getBoundingClientRect();
      if (Math.abs(url.left - token.left) > 1) why.push(`the URL field starts at x ${Math.round(url.left)}, the token field at x ${Math.round(token.left)}`);
      for (const tag of card.querySelectorAll('.ws-tag')) {
        const box = tag.getBoundingClientRect();
        if (Math.max(box.left - token.right, box.top - token.bottom) < 4) why.push(`"${tag.textContent}" touches the token field`);
      }
      for (const check of card.querySelectorAll('.ws-check')) {
        const texts = [...check.querySelectorAll('span')].filter((el) => !el.querySelector('span'));
        const [name, description] = texts.map((el) => el.getBoundingClientRect());
        if (description.top < name.bottom - 1) why.push(`"${texts[0].textContent}" and its description share a line`);
        if (getComputedStyle(texts[1]).fontWeight !== '400') why.push(`the description of "${texts[0].textContent}" is bold`);
      }
      return why;
    }));

    await header().getByRole('button', { name: 'More', exact: true }).click();
    await header().getByRole('menuitem', { name: /Deployments/ }).click();
    await page.locator('.dep-card').first().waitFor();
    faults.push(...await atBothSizes(page, () => page.evaluate(() => {
      // A row of tiles as an installed package fills it (a 24-digit digest and its ellipsis),
      // and the history table with the audit trail's heading under it, in the tab's own card.
      const card = document.querySelector('.dep-card');
      const probe = document.createElement('div');
      const tile = (label, value) => `<div class="dep-tile"><div class="dep-tile-label">${label}</div><div class="dep-tile-value">${value}</div></div>`;
      probe.innerHTML = `<div class="dep-tiles">${tile('Version', 'v3')}${tile('Deployment Code', 'DEP-2026-0003')}${tile('Installed', '03/02/2026, 09:00')}${tile('Package SHA-256', '<code>9f86d081884c7d659a2feaa0...</code>')}</div>`
        + '<table class="ws-table"><tbody><tr><td>v3</td></tr></tbody></table><h4>Detailed Import Audit Trail</h4>';
      card.append(probe);
      const why = [];
      const cardEdge = card.getBoundingClientRect().right - parseFloat(getComputedStyle(card).paddingRight);
      for (const value of probe.querySelectorAll('.dep-tile-value')) {
        const tile = value.parentElement.getBoundingClientRect();
        const edge = tile.right - parseFloat(getComputedStyle(value.parentElement).paddingRight);
        const text = document.createRange();
        text.selectNodeContents(value);
        const right = Math.max(...[...text.getClientRects()].map((r) => r.right));
        if (right > edge + 0.5) why.push(`"${value.textContent}" reaches ${Math.round(right)}, its tile's padding starts at ${Math.round(edge)}`);
        if (tile.right > cardEdge + 0.5) why.push(`the tile of "${value.textContent}" ends at ${Math.round(tile.right)}, past its card's padding at ${Math.round(cardEdge)}`);
      }
      const gap = probe.querySelector('h4').getBoundingClientRect().top - probe.querySelector('table').getBoundingClientRect().bottom;
      if (gap < 8) why.push(`the audit trail heading is ${Math.round(gap)} px under the table`);
      probe.remove();
      return why;
    })));
    assert.deepEqual(faults, []);
  });

  it('the preview player: a round candidate circle, shortcut tables with one key column', async () => {
    await header().getByRole('button', { name: 'Examinations', exact: true }).click();
    await page.getByRole('article', { name: 'Mathematics Mid-Term' }).getByRole('button', { name: 'Preview' }).click();
    await player().waitFor();
    const avatar = player().locator('.exam-avatar');
    const faults = await atBothSizes(page, async () => {
      const box = await avatar.boundingBox();
      return Math.abs(box.width - box.height) <= 1 ? [] : [`the candidate circle is ${Math.round(box.width)}x${Math.round(box.height)}`];
    });
    await player().getByRole('button', { name: /Shortcuts/ }).click();
    const sheet = page.getByRole('dialog', { name: '⌨️ Keyboard Examination Controls' });
    await sheet.waitFor();
    faults.push(...await atBothSizes(page, () => sheet.evaluate((el) => {
      const starts = [...el.querySelectorAll('table')].map((table) => Math.round(table.querySelector('td').getBoundingClientRect().left));
      return new Set(starts).size === 1 ? [] : [`the descriptions start at x ${starts.join(' and ')}`];
    })));
    await sheet.getByRole('button', { name: 'Got It, Resume Exam' }).click();
    await page.locator('.exam-preview-banner').getByRole('button', { name: 'Exit Preview' }).click();
    await player().waitFor({ state: 'detached' });
    assert.deepEqual(faults, []);
  });

  it('the staff preview player: options start at the left, one-line banner, legend swatches, body-text essay', async () => {
    await header().getByRole('button', { name: 'Examinations', exact: true }).click();
    await page.getByRole('article', { name: 'Mathematics Mid-Term' }).getByRole('button', { name: 'Preview' }).click();
    await player().waitFor();
    await page.getByText('2 + 2 = ?').waitFor();
    assert.deepEqual(await rowsPastTheWindow(page, '.exam-preview-banner, .exam-header'), []);

    const options = await page.getByRole('radio').evaluateAll((list) => list.map((option) => {
      const box = option.getBoundingClientRect();
      const letter = option.querySelector('.exam-option-letter').getBoundingClientRect();
      const text = option.querySelector('.exam-option-text').getBoundingClientRect();
      return { letterInset: Math.round(letter.left - box.left), gap: Math.round(text.left - letter.right) };
    }));
    assert.equal(options.length, 2);
    for (const option of options) {
      assert.ok(option.letterInset <= 20, `the letter starts at the option's left edge: ${JSON.stringify(option)}`);
      assert.ok(option.gap <= 16, `the text follows the letter: ${JSON.stringify(option)}`);
    }

    // "STAFF PREVIEW" and "Exit Preview" each keep one line.
    const oneLine = await page.locator('.exam-preview-banner').evaluate((banner) => [...banner.children]
      .filter((el) => el.matches('.exam-preview-tag, button'))
      .map((el) => {
        const style = getComputedStyle(el);
        const line = parseFloat(style.lineHeight) || 1.25 * parseFloat(style.fontSize);
        return el.getBoundingClientRect().height - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom) < 1.6 * line;
      }));
    assert.deepEqual(oneLine, [true, true]);

    const swatches = await page.locator('.exam-legend').evaluate((legend) => [...legend.children].map((el) => {
      const swatch = getComputedStyle(el, '::before');
      return swatch.content === 'none' ? null : swatch.backgroundColor;
    }));
    // Current, Answered, Flagged (its own symbol), Unvisited; answered is green like its tiles.
    assert.equal(swatches.length, 4);
    assert.ok(swatches[0] && swatches[1] && swatches[3], JSON.stringify(swatches));
    assert.equal(swatches[2], null);
    assert.equal(swatches[1], await page.evaluate(() => {
      const tile = document.createElement('button');
      tile.className = 'exam-tile exam-tile-answered';
      document.body.append(tile);
      const colour = getComputedStyle(tile).backgroundColor;
      tile.remove();
      return colour;
    }));
    await page.locator('.exam-preview-banner').getByRole('button', { name: 'Exit Preview' }).click();
    await player().waitFor({ state: 'detached' });

    await page.getByRole('article', { name: 'Civic Education Theory' }).getByRole('button', { name: 'Preview' }).click();
    const essay = player().getByPlaceholder('Write your explanation or essay response here...');
    await essay.waitFor();
    const font = await essay.evaluate((box) => {
      const own = getComputedStyle(box);
      const body = getComputedStyle(document.body);
      return { weight: own.fontWeight, size: own.fontSize, family: own.fontFamily === body.fontFamily, bodySize: body.fontSize };
    });
    assert.deepEqual(font, { weight: '400', size: font.bodySize, family: true, bodySize: font.bodySize });
    await page.locator('.exam-preview-banner').getByRole('button', { name: 'Exit Preview' }).click();
    await player().waitFor({ state: 'detached' });

    await header().locator('.desktop-user-btn').click();
    await page.getByRole('menuitem', { name: /Log Out Session/ }).click();
  });

  it('the invigilator: the header row fits with "More", the results line up with their title', async () => {
    await signIn('tola@hillcrest.test', 'teach-pass');
    await page.getByRole('heading', { name: 'Live Monitoring Feed' }).waitFor();
    assert.deepEqual(await rowsPastTheWindow(page, '.desktop-row1, .desktop-row2'), []);
    // The exam feed's title is not cut down to a stub.
    assert.equal(await header().locator('.desktop-exam-feed-title').evaluate((el) => el.scrollWidth <= el.clientWidth), true);

    await header().getByRole('button', { name: 'More', exact: true }).click();
    await header().getByRole('menuitem', { name: 'AI Marking & Results' }).click();
    const title = page.getByRole('heading', { name: 'AI Marking & Results', exact: true });
    await title.waitFor();
    const dashboard = page.locator('.gr-page');
    await dashboard.waitFor();
    const [titleLeft, panelLeft] = [(await title.boundingBox()).x, (await dashboard.boundingBox()).x];
    assert.ok(Math.abs(titleLeft - panelLeft) <= 1, `title at ${titleLeft}, results at ${panelLeft}`);
    // One height for the header's controls.
    const heights = await dashboard.locator('.ws-row').first().evaluate((row) => [...row.children].map((el) => Math.round(el.getBoundingClientRect().height)));
    assert.equal(new Set(heights).size, 1, `heights ${heights}`);

    await header().getByRole('button', { name: 'More', exact: true }).click();
    await header().getByRole('menuitem', { name: 'Help Guide' }).click();
    await page.getByRole('heading', { name: 'Operational Help & Handbook' }).waitFor();
    // A numbered list in content keeps its indent (the global reset takes every padding away).
    const indent = await page.evaluate(() => {
      const list = document.createElement('ol');
      list.innerHTML = '<li>Step</li>';
      document.querySelector('main').append(list);
      const at = list.querySelector('li').getBoundingClientRect().left - list.getBoundingClientRect().left;
      list.remove();
      return at;
    });
    assert.ok(indent >= 16, `list items indented by ${indent} px`);
    assert.deepEqual(log.errors, []);
  });

  it('the invigilator: the help centre lines up with its title; the candidate profile covers the header', async () => {
    await page.locator('.help-center').waitFor();
    const faults = await atBothSizes(page, () => page.evaluate(() => {
      const page = document.querySelector('.ws-page');
      const bar = document.querySelector('.dashboard-title-bar').getBoundingClientRect();
      const title = document.querySelector('.dashboard-h1').getBoundingClientRect();
      // Where the help centre's content starts (its own padding included).
      const help = document.querySelector('.help-center').firstElementChild.getBoundingClientRect();
      const gap = parseFloat(getComputedStyle(page).rowGap);
      const why = [];
      if (Math.abs(help.left - title.left) > 1) why.push(`the help centre starts at x ${Math.round(help.left)}, its title at ${Math.round(title.left)}`);
      if (help.top - bar.bottom > gap + 1) why.push(`the help centre is ${Math.round(help.top - bar.bottom)} px under its title bar, the page's gap is ${gap}`);
      return why;
    }));

    await header().getByRole('button', { name: 'More', exact: true }).click();
    await header().getByRole('menuitem', { name: /Students/ }).click();
    await page.getByRole('row', { name: /Ada Obi/ }).getByRole('button', { name: '🔍 View Details' }).click();
    const profile = page.getByRole('dialog', { name: 'Candidate profile' });
    faults.push(...await headerWhileOpen(profile, 'Close'));
    await profile.waitFor({ state: 'detached' });
    assert.deepEqual(faults, []);
    assert.deepEqual(log.errors, []);
  });
});

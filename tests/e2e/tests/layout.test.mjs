// What the page looks like in a 1024x768 window, measured in the real page, one program start:
// the header rows stay inside the window, fields are one text line high, the player's options
// start at the left, its navigator legend has swatches and the essay box is body text, and the
// invigilator's results line up with their title.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { invokeOk as invoke, launchBrowser, startServer, submitSignIn, watchPage } from '../harness.mjs';
import { startFakeServer } from '../fake-server/server.mjs';
import { buildSchool } from '../fake-server/school.mjs';

const WIDTH = 1024;
const HEIGHT = 768;

function schoolPayload(baseUrl) {
  const data = buildSchool({ baseUrl, students: 3 });
  data.exams.push({
    id: 700, title: 'Civic Education Theory', subject_name: 'Civic Education', subject_id: 11, question_types: 'essay', status: 'active',
    duration: 30, essay_duration: 30, attempt_limit: 1, show_result: false, class_ids: [3], essay_num_questions: 1,
  });
  data.essay_questions.push({ id: 7001, assessment_id: 700, parent_id: null, question: '<p>Explain the rule of law.</p>', marks: 10, is_compulsory: 1 });
  return data;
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

describe('layout at 1024x768', () => {
  let fake;
  let server;
  let browser;
  let page;
  let log;

  const header = () => page.locator('header.desktop-header-two-row');
  const player = () => page.getByRole('application', { name: 'Examination player' });

  async function signIn(identifier, password) {
    await submitSignIn(page, identifier, password);
    await header().waitFor();
  }

  before(async () => {
    fake = await startFakeServer({ students: 3 });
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
});

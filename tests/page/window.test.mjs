// The desktop window itself (build/tavrix: GTK + WebKitGTK) under a virtual X server, at the
// size it opens with (1240 x 820) and with an English system language: a probe script run by the
// window in its own web view runs a folder, measures the table (no value cell cut, the check boxes
// and the three row buttons whole) and types a date into the date editor, which must be stored
// as the day the user meant. A screenshot of the window goes to build/artifacts/.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { CLIENT_EIK, startFakeService } from './fake_service.mjs';
import { ROOT, ensureArtifacts, makeDocsFolder, seenHome, tempDir } from './lib.mjs';

const APP = process.env.TAVRIX_APP || path.join(ROOT, 'build', 'tavrix');
const SHOT = process.env.TAVRIX_WINDOW_SHOT || 'window-1240x820.png';
let fake;

before(async () => { fake = await startFakeService(); });
after(async () => { await fake?.close(); });

function have(tool) { return spawnSync('sh', ['-c', 'command -v ' + tool], { stdio: 'ignore' }).status === 0; }

// The body of the async function that the window runs in the page once it has loaded.
function probe(folder) {
  return `
const wait = (f, ms = 120000) => new Promise((resolve, reject) => {
  const t0 = Date.now();
  (function poll() {
    let v = null;
    try { v = f(); } catch (e) { v = null; }
    if (v) { resolve(v); return; }
    if (Date.now() - t0 > ms) { reject(new Error('timed out: ' + f)); return; }
    setTimeout(poll, 50);
  })();
});
try {
  await wait(() => api && document.getElementById('appver').textContent !== 'Версия —');
  document.getElementById('mycompany').value = ${JSON.stringify(CLIENT_EIK)};
  folder = ${JSON.stringify(folder)};
  const p = await api.process({ folder: folder, template: 'Дата · Доставчик · Номер', sort: 'По месец',
    my_company: ${JSON.stringify(CLIENT_EIK)}, vies: true, apply: false });
  if (!p || p.error) return JSON.stringify({ error: p ? p.error : 'no answer' });
  render(p);
  await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 100)));
  const whole = ['c-date', 'c-type', 'c-num', 'c-eik', 'c-base', 'c-vat', 'c-total', 'c-cur', 'c-dir', 'c-pay',
    'c-acc', 'c-ctr', 'c-status'];
  const faults = [];
  const frame = document.getElementById('tourTable').getBoundingClientRect();
  const pages = Math.ceil(filtered().length / pageSize);
  for (let n = pages; n >= 1; n--) {
    renderPage(n);
    for (const tr of document.querySelectorAll('#tbody tr')) {
      for (const cls of whole) {
        const td = tr.querySelector('td.' + cls);
        if (td && td.getClientRects().length && td.scrollWidth > td.clientWidth + 1) faults.push(cls + ' cut: ' + td.textContent);
      }
      const act = tr.querySelector('td.c-act').getBoundingClientRect();
      if (act.right > frame.right + 1) faults.push('actions outside the frame');
      for (const b of tr.querySelectorAll('td.c-act button')) {
        const r = b.getBoundingClientRect();
        if (r.left < act.left - 0.5 || r.right > act.right + 0.5 || b.scrollWidth > b.clientWidth + 1) faults.push('button cut: ' + b.textContent);
      }
      const chk = tr.querySelector('td.c-chk');
      const box = chk.querySelector('input').getBoundingClientRect();
      const cell = chk.getBoundingClientRect();
      if (box.left < cell.left || box.right > cell.right || box.width < 12) faults.push('check box cut');
    }
  }
  const more = document.querySelector('#tbody tr td.c-act button:last-child').getBoundingClientRect();
  // A date typed as a Bulgarian bookkeeper types it.
  const row = allRows.find((r) => r.supplier === 'Делта ЕТ');
  const tr = document.querySelector('#tbody tr[data-src="' + CSS.escape(row.src) + '"]');
  tr.querySelector('td.c-date').click();
  const input = tr.querySelector('td.c-date input.cellsel');
  const editorWidth = input.getBoundingClientRect().width;
  input.value = '13.03.2026';
  input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
  let stored = null;
  try {
    stored = await wait(() => { const r = allRows.find((x) => x.supplier === 'Делта ЕТ'); return r && r.reviewed ? r.date : null; }, 20000);
  } catch (e) {
    stored = 'not stored; the editor holds "' + input.value + '"';
  }
  // The window paints what the probe left before the screenshot is taken.
  for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50)));
  return JSON.stringify({ faults, stored, editorWidth, more: { left: more.left, right: more.right, width: more.width },
    frameRight: frame.right, size: [window.innerWidth, window.innerHeight], lang: navigator.language });
} catch (e) {
  return JSON.stringify({ error: String(e && e.message) + ' ' + String(e && e.stack) });
}
`;
}

test('the desktop window at 1240 x 820 under an English system language', { timeout: 300000 }, async (t) => {
  if (!fs.existsSync(APP)) { t.skip('built without the desktop window'); return; }
  if (!have('xvfb-run') || !have('import')) { t.skip('no xvfb-run or import'); return; }
  const home = tempDir('tavrix-window-home-');
  seenHome(home);
  const folder = makeDocsFolder(path.join(tempDir('tavrix-window-docs-'), 'docs'));
  const probeFile = path.join(home, 'probe.js');
  fs.writeFileSync(probeFile, probe(folder));
  const shot = path.join(ensureArtifacts(), SHOT);
  fs.rmSync(shot, { force: true });
  const err = path.join(home, 'window.err');
  const script = [
    '"$APP" 2>"$ERR" </dev/null & pid=$!',
    'for i in $(seq 1 1200); do',
    '  grep -q "tavrix: probe" "$ERR" && break',
    '  kill -0 $pid 2>/dev/null || break',
    '  sleep 0.25',
    'done',
    'sleep 3',
    'import -window root -crop 1240x820+0+0 "$SHOT" || { sleep 2; import -window root -crop 1240x820+0+0 "$SHOT"; }',
    'kill $pid 2>/dev/null; wait $pid 2>/dev/null',
    'exit 0',
  ].join('\n');
  const env = {
    ...process.env, APP, ERR: err, SHOT: shot, HOME: home, TAVRIX_PROBE: probeFile, VTL_SERVER_URL: fake.url,
    VTL_VIES_URL: fake.url, LANG: 'en_US.UTF-8', LANGUAGE: 'en_US', NO_AT_BRIDGE: '1', GSETTINGS_BACKEND: 'memory',
    TZ: 'Europe/Sofia',
  };
  delete env.LC_ALL;
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x900x24', '/bin/bash', '-c', script], { env, stdio: 'ignore' });
  await new Promise((resolve) => child.once('exit', resolve));
  const trace = fs.existsSync(err) ? fs.readFileSync(err, 'utf8') : '';
  const line = trace.split('\n').find((l) => l.startsWith('tavrix: probe '));
  assert.ok(line, 'the probe answered: ' + trace.slice(-2000));
  const got = JSON.parse(line.slice('tavrix: probe '.length));
  process.stdout.write('# window probe: ' + JSON.stringify(got) + '\n');
  assert.equal(got.error, undefined);
  assert.deepEqual(got.size, [1240, 820]);
  assert.deepEqual(got.faults, []);
  assert.equal(got.stored, '2026-03-13');
  assert.ok(got.editorWidth >= 139, 'date editor ' + got.editorWidth + ' px');
  assert.ok(fs.existsSync(shot) && fs.statSync(shot).size > 5000);
});

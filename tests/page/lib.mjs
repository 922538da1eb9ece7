// Shared pieces of the browser tests: documents, the fake service, build/tavrix-serve started on a
// temporary home folder, and Chromium driven by playwright-core.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { DOCS, startFakeService } from './fake_service.mjs';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const SERVE = process.env.TAVRIX_SERVE || path.join(ROOT, 'build', 'tavrix-serve');
export const ARTIFACTS = process.env.TAVRIX_ARTIFACTS || path.join(ROOT, 'build', 'artifacts');
export const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';

export const NEUSPEH = 'Поправката НЕ можа да се запише и е ВЪРНАТА — на екрана стои старата стойност. ' +
  'Файлът с ръчните корекции е зает или недостъпен (антивирус, OneDrive, мрежов диск). ' +
  'Затвори другите програми, които го държат, и опитай пак.';

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// A one-page PDF whose text layer holds `lines` (ASCII, Helvetica).
export function makePdf(file, lines) {
  const esc = (s) => s.replace(/\\/g, '\\\\').replace(/\(/g, '\\(').replace(/\)/g, '\\)');
  let content = 'BT /F1 11 Tf 60 780 Td 14 TL\n';
  for (const line of lines) content += '(' + esc(line) + ') Tj T*\n';
  content += 'ET\n';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    '<< /Length ' + Buffer.byteLength(content) + ' >>\nstream\n' + content + 'endstream',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += (i + 1) + ' 0 obj\n' + body + '\nendobj\n';
  });
  const xref = Buffer.byteLength(out);
  out += 'xref\n0 ' + (objects.length + 1) + '\n0000000000 65535 f \n';
  for (const o of offsets) out += String(o).padStart(10, '0') + ' 00000 n \n';
  out += 'trailer\n<< /Size ' + (objects.length + 1) + ' /Root 1 0 R >>\nstartxref\n' + xref + '\n%%EOF\n';
  fs.writeFileSync(file, out, 'latin1');
}

export function docLines(key) {
  return [
    'INVOICE DOC:' + key,
    'This is a test document for the browser tests of the page.',
    'It carries only a marker that the fake extraction service understands.',
  ];
}

// Writes the main test folder: one PDF per document of DOCS (copies byte for byte).
export function makeDocsFolder(dir) {
  fs.mkdirSync(dir, { recursive: true });
  for (const d of DOCS) {
    if (d.copyOf) fs.copyFileSync(path.join(dir, d.copyOf + '.pdf'), path.join(dir, d.file));
    else makePdf(path.join(dir, d.key + '.pdf'), docLines(d.key));
  }
  return dir;
}

// What a returning user has already dismissed: the welcome guide, the tour and the edit hint. Every
// home folder of the tests starts with these, so that nothing opens over the page at start;
// `firstStart` leaves them out. Keys the test's own settings file holds are kept.
export const SEEN = { welcome_off: true, wizard_done: true, edithint_off: true };
export function seenHome(home) {
  const file = path.join(home, '.vantrel.json');
  let settings = {};
  if (fs.existsSync(file)) settings = JSON.parse(fs.readFileSync(file, 'utf8'));
  fs.writeFileSync(file, JSON.stringify({ ...SEEN, ...settings }));
}

// Starts build/tavrix-serve with HOME at `home`, the extraction service at `serviceUrl` and VIES at
// `viesUrl` (the same fake unless given); resolves with
// {url, origin, token, stop()} once the address line has been read. Unless `firstStart`, the home
// folder is one of a returning user (SEEN).
export function startServe({ home, serviceUrl, viesUrl = serviceUrl, firstStart = false }) {
  if (!fs.existsSync(SERVE)) throw new Error('missing ' + SERVE + ' (build first)');
  if (!firstStart) seenHome(home);
  const env = { ...process.env, HOME: home, VTL_SERVER_URL: serviceUrl, VTL_VIES_URL: viesUrl, TZ: 'Europe/Sofia' };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const child = spawn(SERVE, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('tavrix-serve printed no address: ' + stderr)), 20000);
    const lines = readline.createInterface({ input: child.stdout });
    lines.once('line', (line) => {
      clearTimeout(timer);
      const url = new URL(line.trim());
      resolve({
        url: url.href, origin: url.origin, token: url.searchParams.get('token'), stderr: () => stderr,
        stop: () => new Promise((r) => { if (child.exitCode !== null) r(); else { child.once('exit', () => r()); child.kill('SIGTERM'); } }),
      });
    });
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error('tavrix-serve exited ' + code + ': ' + stderr)); });
  });
}

// Queues the answer of the next folder or file dialog that an operation opens.
export async function queueDialog(serve, paths) {
  const res = await fetch(serve.origin + '/api/dialog', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tavrix-Token': serve.token },
    body: JSON.stringify({ dialog: paths }),
  });
  if (!res.ok) throw new Error('dialog refused: ' + res.status + ' ' + (await res.text()));
}

// Calls one operation directly, as the page would.
export async function callOp(serve, op, ...args) {
  const res = await fetch(serve.origin + '/api/call', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Tavrix-Token': serve.token },
    body: JSON.stringify({ op, args }),
  });
  return (await res.json()).result;
}

export async function launch() {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// The window size of the tests: TAVRIX_PAGE_SIZE=WIDTHxHEIGHT (tests/page/run goes through the
// wide size and the desktop window's own 1240 x 820).
export const PAGE_SIZE = (() => {
  const m = String(process.env.TAVRIX_PAGE_SIZE || '').match(/^(\d+)x(\d+)$/);
  return m ? { width: Number(m[1]), height: Number(m[2]) } : { width: 1680, height: 1000 };
})();

// Opens the page; every page error, console error and browser dialog is collected in `problems`
// (the page must never use the browser's own alert, confirm or prompt).
export async function openPage(browser, serve, { width = PAGE_SIZE.width, height = PAGE_SIZE.height } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, locale: 'bg-BG' });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push('pageerror: ' + e.message));
  // The browser's own request for /favicon.ico is no page error.
  page.on('console', (m) => {
    if (m.type() === 'error' && !/\/favicon\.ico$/.test(m.location().url || '')) problems.push('console: ' + m.text());
  });
  page.on('dialog', (d) => { problems.push('browser dialog: ' + d.message()); d.dismiss().catch(() => {}); });
  await page.goto(serve.url);
  await page.waitForFunction(() => document.getElementById('appver').textContent !== 'Версия —');
  return { page, context, problems };
}

// The text of the message box once it shows; answers it with Enter (yes) or Escape (no).
export async function messageText(page) {
  await page.waitForSelector('#smodal.on');
  return page.textContent('#smtext');
}
export async function answerMessage(page, yes = true) {
  await page.waitForSelector('#smodal.on');
  await page.keyboard.press(yes ? 'Enter' : 'Escape');
}

// Chooses `folder` through the folder dialog (answered through the host) and runs it.
export async function chooseFolder(page, serve, folder) {
  await queueDialog(serve, [folder]);
  await page.click('#wzFolderBtn');
  await page.waitForFunction((f) => document.getElementById('folderlbl').textContent === f, folder);
}

// Starts a run and waits until it is drawn (the toast of a finished run shows and the overlay is
// gone); a chart question, if any, is answered "Не сега".
export async function runFolder(page, { apply = false } = {}) {
  await page.evaluate(() => { document.getElementById('toast').textContent = ''; });
  await page.click(apply ? '#tourSort' : '#tourPreview');
  const outcome = await page.waitForFunction(() => {
    const ask = document.getElementById('chartask');
    if (ask.style.display === 'flex') { document.getElementById('caLater').click(); return false; }
    if (document.getElementById('overlay').classList.contains('on')) return false;
    if (document.getElementById('toast').textContent.startsWith('✓ Готово')) return 'done';
    // A run that fails says so in the message box.
    if (document.getElementById('smodal').classList.contains('on')) return 'message';
    return false;
  }, null, { timeout: 180000, polling: 50 });
  if ((await outcome.jsonValue()) === 'message') throw new Error('the run failed: ' + (await page.textContent('#smtext')));
}

// Shows one supplier's rows through the search field and answers the first row whose supplier is
// exactly `supplier`, located by its document path so that it stays found while a cell edits.
export async function focusRow(page, supplier) {
  await page.fill('#search', supplier.toLowerCase());
  const src = await page.waitForFunction((s) => {
    for (const tr of document.querySelectorAll('#tbody tr')) {
      const row = allRows.find((r) => r.src === tr.dataset.src);
      if (row && row.supplier === s) return tr.dataset.src;
    }
    return false;
  }, supplier, { timeout: 10000 });
  return page.locator('#tbody tr[data-src=' + JSON.stringify(await src.jsonValue()) + ']');
}

// Waits until the tour's bubble shows the step titled `title`.
export async function waitTourTitle(page, title, timeout = 30000) {
  await page.waitForFunction((t) => {
    const wiz = document.getElementById('wiz');
    return wiz.style.display === 'block' && wiz.querySelector('.wztitle').textContent === t;
  }, title, { timeout });
}

export function ensureArtifacts() {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  return ARTIFACTS;
}

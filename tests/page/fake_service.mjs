// A small stand-in for the extraction service and the VIES register, for the browser tests.
//
// /extract answers fields chosen by the marker "DOC:<key>" in the document text (the test
// documents are PDF files with a text layer); an unknown key, or a request without text, gets an
// empty field object. The VIES path answers the one client company by name and every other
// number as not valid. Run directly (`node fake_service.mjs`) it prints its address and serves
// until stopped.
import http from 'node:http';

export const CLIENT_EIK = '123456786';
export const CLIENT_NAME = 'КЛИЕНТ ЕООД';

function purchase(key, supplier, eik, day, total, vat, extra = {}) {
  return {
    key,
    fields: {
      supplier, eik, vat_full: 'BG' + eik, recipient: 'Клиент ЕООД', recipient_eik: CLIENT_EIK,
      date: '2025-03-' + String(day).padStart(2, '0'), amount_total: total, vat,
      invoice_number: '00000' + String(1000 + Number(key.replace(/\D/g, '') || 0)),
      doc_type: 'invoice', currency: 'EUR', payment_method: 'по банка', confidence: 0.95, ...extra,
    },
  };
}

// The documents of the main test folder, one PDF each; `copyOf` makes a byte-identical copy.
export const DOCS = [
  purchase('d01', 'Алфа ООД', '201000012', 2, 120, 20),
  purchase('d02', 'Бета ЕООД', '201000029', 3, 240, 40, { payment_method: 'в брой' }),
  purchase('d03', 'Гама АД', '201000037', 4, 360, 60, { payment_method: 'с карта' }),
  purchase('d04', 'Делта ЕТ', '201000044', 5, 109, 9),
  purchase('d05', 'Епсилон ООД', '201000051', 6, 600, 100),
  purchase('d06', 'Зета ООД', '201000069', 7, 72, 12, { payment_method: '' }),
  purchase('d07', 'Ета ЕООД', '201000076', 8, 84, 14),
  purchase('d08', 'Тета АД', '201000083', 9, 96, 16),
  purchase('d09', 'Йота ООД', '201000090', 10, 108, 18),
  purchase('d10', 'Капа ЕООД', '201000101', 11, 132, 22),
  purchase('d11', 'Ламбда ООД', '201000119', 12, 144, 24),
  purchase('d12', 'Мю АД', '201000126', 13, 156, 26),
  purchase('d13', 'Ню ООД', '201000133', 14, 168, 28),
  purchase('d14', 'Кси ЕООД', '201000140', 15, 180, 30),
  purchase('d15', 'Омикрон ООД', '201000158', 16, 192, 32),
  purchase('d16', 'Пи АД', '201000165', 17, 204, 34),
  purchase('d17', 'Ро ООД', '201000172', 18, 216, 36),
  purchase('d18', 'Сигма ЕООД', '201000181', 19, 228, 38),
  // A sale: the client issued it.
  { key: 'd19', fields: { supplier: 'Клиент ЕООД', eik: CLIENT_EIK, vat_full: 'BG' + CLIENT_EIK,
    recipient: 'Купувач ООД', recipient_eik: '201000197', date: '2025-03-20', amount_total: 1200, vat: 200,
    invoice_number: '0000002019', doc_type: 'invoice', currency: 'EUR', payment_method: 'по банка', confidence: 0.9 } },
  purchase('d20', 'Тау ООД', '201000208', 21, 48, 8, { doc_type: 'credit' }),
  purchase('d21', 'Ипсилон Inc', '', 22, 500, 0, { currency: 'USD', vat_full: 'US123', eik: '' }),
  purchase('d22', 'Фи ООД', '201000222', 23, 252, 42, { confidence: 0.4 }),
  purchase('d23', '<img src=x onerror=alert(1)>', '201000234', 24, 264, 44),
  purchase('d24', 'Хи ООД', '201000247', 25, 276, 46),
  { key: 'd01', copyOf: 'd01', file: 'z_copy_of_d01.pdf' },
];

export function fieldsFor(key) {
  const doc = DOCS.find((d) => d.key === key && d.fields);
  return doc ? doc.fields : null;
}

// Fields for a generated document "g<number>" (the large-folder test).
export function generatedFields(n) {
  const day = 1 + (n % 28);
  return {
    supplier: 'Доставчик ' + (n % 97), eik: String(200000000 + (n % 97)), vat_full: '', recipient: 'Клиент ЕООД',
    recipient_eik: CLIENT_EIK, date: '2025-03-' + String(day).padStart(2, '0'),
    amount_total: 12 * (1 + (n % 50)), vat: 2 * (1 + (n % 50)), invoice_number: 'G' + n, doc_type: 'invoice',
    currency: 'EUR', payment_method: ['по банка', 'в брой', 'с карта', ''][n % 4], confidence: 0.9,
  };
}

function answer(res, status, body) {
  const text = JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8', 'Content-Length': Buffer.byteLength(text) });
  res.end(text);
}

// Starts the fake on 127.0.0.1 and a free port. `delayMs` slows every /extract answer so that
// progress lines can be seen. `imageFields` answers /extract for page images (a scan or a
// photograph); `lines(body)` and `suggest(body)` answer /extract-lines and /lines-suggest with
// {status, body, delayMs} (404 without them). `holdAfter` holds every /extract answer after that
// many until `release()` is called (a run that is still reading, without any timing). Resolves
// with {url, calls, release(), close()}.
export function startFakeService({ delayMs = 0, imageFields = null, lines = null, suggest = null, holdAfter = Infinity } = {}) {
  const calls = { extract: 0, vies: 0, lines: 0, suggest: 0 };
  let held = [];
  let holding = true;
  const release = () => { holding = false; const waiting = held; held = []; waiting.forEach((f) => f()); };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      const vies = url.pathname.match(/\/vies\/rest-api\/ms\/([A-Z]{2})\/vat\/(\w+)$/);
      if (req.method === 'GET' && vies) {
        calls.vies++;
        if (vies[2] === CLIENT_EIK) answer(res, 200, { isValid: true, name: CLIENT_NAME });
        else answer(res, 200, { isValid: false, name: '' });
        return;
      }
      if (req.method === 'GET' && url.pathname === '/version') { answer(res, 200, { version: '0.0.0', download_url: '' }); return; }
      let body = {};
      try { body = JSON.parse(Buffer.concat(chunks).toString('utf8')); } catch { /* empty body */ }
      const scripted = { '/extract-lines': ['lines', lines], '/lines-suggest': ['suggest', suggest] }[url.pathname];
      if (req.method === 'POST' && scripted && scripted[1]) {
        calls[scripted[0]]++;
        const reply = scripted[1](body);
        setTimeout(() => answer(res, reply.status || 200, reply.body), reply.delayMs || 0);
        return;
      }
      if (req.method !== 'POST' || url.pathname !== '/extract') { answer(res, 404, { detail: 'not here' }); return; }
      calls.extract++;
      if (imageFields && typeof body.text !== 'string') { setTimeout(() => answer(res, 200, { fields: imageFields }), delayMs); return; }
      const text = typeof body.text === 'string' ? body.text : '';
      const m = text.match(/DOC:([a-z]+)(\d+)/);
      let fields = {};
      if (m && m[1] === 'g') fields = generatedFields(Number(m[2]));
      else if (m) fields = fieldsFor(m[1] + m[2]) || {};
      const send = () => setTimeout(() => answer(res, 200, { fields }), delayMs);
      if (holding && calls.extract > holdAfter) held.push(send); else send();
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({ url: 'http://127.0.0.1:' + port, calls, release, close: () => new Promise((r) => { server.closeAllConnections?.(); server.close(() => r()); }) });
    });
  });
}

if (import.meta.url === 'file://' + process.argv[1]) {
  const fake = await startFakeService({ delayMs: Number(process.env.FAKE_DELAY_MS || 0) });
  console.log(fake.url);
}

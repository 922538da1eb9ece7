// Start-up once the host is ready, the client company field with its look-ups and company list,
// the choice of folder, the one-time chart question and the run.
'use strict';

// ---- Company field ----

function bookName(digits) {
  const hit = COMPANY_BOOK.find(function (c) { return c.eik === digits; });
  return hit ? txt(hit.name) : null;
}

function setMycoLabel(state, text) {
  const label = byId('mycoName');
  label.className = state || '';
  label.textContent = state ? text : '';
  label.title = state ? text : '';
}

function syncUserName() {
  const digits = myEik();
  const name = digits ? bookName(digits) : null;
  const field = byId('mycompany').value.trim();
  byId('username').textContent = name || field || 'ЕИК на клиента';
}

function bookPutTop(digits, name) {
  COMPANY_BOOK = COMPANY_BOOK.filter(function (c) { return c.eik !== digits; });
  COMPANY_BOOK.unshift({ eik: digits, name: name || '' });
  if (COMPANY_BOOK.length > 30) COMPANY_BOOK.length = 30;
  drawCompanyList();
}

// Recomputes directions and sums on the host for a new client, once per distinct EIK.
function recomputeForCompany(digits) {
  if (!hasOp('set_my') || !allRows.length || digits === _myShown) return;
  _myShown = digits;
  api.set_my(digits).then(function (p) {
    if (p && typeof p === 'object') renderKeep(p); // an error answer is shown; the table stays
  }, function () {});
}

function checkCompanyField() {
  const text = byId('mycompany').value.trim();
  const digits = text.replace(/\D/g, '');
  if (text && /[^\d\s.\-]/.test(text.replace(/^bg/i, ''))) {
    setMycoLabel('bad', '— трябва ЕИК, само цифри');
    refreshChartHint();
    mycoLast = '';
    return;
  }
  refreshChartHint();
  if (mycoTimer) { clearTimeout(mycoTimer); mycoTimer = null; }
  if (digits.length < 9) { setMycoLabel('', ''); mycoLast = ''; return; }
  const name = bookName(digits);
  if (name !== null && name !== '') {
    setMycoLabel('good', '— ' + name);
    mycoLast = digits;
    syncUserName();
    recomputeForCompany(digits);
    return;
  }
  if (digits === mycoLast) return;
  setMycoLabel('wait', '— проверявам…');
  mycoTimer = setTimeout(function () { mycoTimer = null; lookupCompany(digits); }, 700);
}

function lookupCompany(digits) {
  mycoLast = digits;
  if (!hasOp('company_lookup')) { setMycoLabel('', ''); return; }
  api.company_lookup(digits).then(function (a) {
    if (myEik() !== digits) return;
    recomputeForCompany(digits);
    const name = a && a.name ? txt(a.name) : '';
    const note = a ? txt(a.note) : '';
    if (a && a.eik_bad === true && sampleFolder && digits === SAMPLE_CLIENT) {
      // The samples' companies are made up, their numbers too: say so rather than raise an alarm.
      setMycoLabel('wait', '— примерният клиент (измислен ЕИК)');
    } else if (a && a.eik_bad === true) {
      // A number that fails its check digit is misread or mistyped, whatever a registry says.
      setMycoLabel('bad', '— ЕИК с грешна контролна цифра');
      if (name) { bookPutTop(digits, name); syncUserName(); }
    } else if (name) {
      setMycoLabel('good', '— ' + name);
      bookPutTop(digits, name);
      syncUserName();
    } else if (note === 'не е намерена') {
      setMycoLabel('bad', '— не е намерен в регистъра');
    } else if (note === 'няма връзка') {
      setMycoLabel('', '');
      mycoLast = '';
    } else {
      setMycoLabel('good', '— регистрирана');
    }
  }, function () {
    if (myEik() !== digits) return;
    setMycoLabel('', '');
    mycoLast = '';
  });
}

function drawCompanyList() {
  const list = byId('mycoList');
  list.replaceChildren();
  if (!COMPANY_BOOK.length) {
    const empty = el('div', 'mycoempty');
    empty.append('Тук се събират фирмите, по които си работил.', document.createElement('br'),
      'Напиши ЕИК веднъж — следващия месец го избираш оттук.');
    list.appendChild(empty);
    return;
  }
  const digits = myEik();
  for (const c of COMPANY_BOOK) {
    const item = el('div', 'mycoitem' + (c.eik === digits ? ' cur' : ''));
    item.dataset.eik = c.eik;
    const x = el('span', 'mx', '✕');
    x.title = 'Махни от списъка';
    item.append(el('div', 'mname', c.name || '(без име)'), el('div', 'meik', c.eik), x);
    item.addEventListener('click', function (e) {
      e.stopPropagation();
      if (e.target === x) {
        COMPANY_BOOK = COMPANY_BOOK.filter(function (b) { return b.eik !== c.eik; });
        drawCompanyList();
        if (hasOp('forget_company')) api.forget_company(c.eik).catch(function () {});
        return;
      }
      byId('mycompany').value = c.eik;
      closeCompanyList();
      checkCompanyField();
      hook('wzCheck');
      syncUserName();
    });
    list.appendChild(item);
  }
}

function closeCompanyList() { byId('mycoList').classList.remove('open'); }
function toggleCompanyList() {
  const list = byId('mycoList');
  if (list.classList.contains('open')) { closeCompanyList(); return; }
  drawCompanyList();
  list.classList.add('open');
}

// ---- Chart hint (the dot on "Сметки" and the bar above the table) ----

function showChartHint(chart) {
  const on = !!(chart && chart.hint);
  byId('accDot').classList.toggle('on', on);
  const bar = byId('charthint');
  bar.replaceChildren();
  if (!on) { bar.classList.remove('on'); return; }
  const text = el('span', 'grow');
  text.append('🧾 ', el('b', '', 'Нова фирма.'),
    ' Ако води аналитичност (401 по доставчици, 411 и 703 по клиенти), ', el('b', '', 'зареди сметкоплана ѝ'),
    ' — иначе счетоводната програма ще откаже фактурите заради основни сметки. Ако не води, нищо не се зарежда.');
  const load = el('button', 'btn', 'Зареди сметкоплан');
  load.type = 'button';
  load.addEventListener('click', openChartLoading);
  const x = el('span', 'hx', '✕');
  x.title = 'Тази фирма не води аналитичност — не ми показвай пак';
  x.addEventListener('click', function () {
    byId('accDot').classList.remove('on');
    bar.classList.remove('on');
    if (hasOp('chart_hint_dismiss')) api.chart_hint_dismiss(myEik()).then(settingSaved, function () {});
  });
  bar.append(text, load, x);
  bar.classList.add('on');
}

function refreshChartHint() {
  if (!hasOp('chart_state')) return;
  const digits = myEik();
  api.chart_state(digits).then(function (chart) {
    if (myEik() !== digits || !chart || typeof chart !== 'object' || chart.error) return;
    takeChart(chart);
  }, function () {});
}

function openChartLoading() {
  hook('openAccounts');
  setTimeout(function () { hook('startChartLoad'); }, 120);
}

// ---- Folder ----

async function chooseFolder() {
  if (!hasOp('pick_folder')) return;
  try {
    const path = await api.pick_folder();
    if (path && path.error) { await sAlert(path.error); return; }
    if (!path || typeof path !== 'string') return;
    folder = path;
    byId('folderlbl').textContent = path;
    hook('wzCheck');
  } catch (e) {
    await sAlert('Грешка: ' + reasonOf(e));
  }
}

// The made-up client of the sample documents, and what a run over them says: their companies
// and numbers are invented, so every row fails the EIK check digit on purpose and asks for review.
const SAMPLE_CLIENT = '900000001';
const SAMPLE_RUN_NOTE = 'Примерните фактури са на измислени фирми: ЕИК-ите им нарочно не минават ' +
  'проверката на контролната цифра, затова редовете са „Провери“. Така Tavrix отбелязва и сгрешен ЕИК ' +
  'в истински документ.';
let sampleFolder = '';

async function makeSamples() {
  if (!hasOp('make_samples_folder')) return;
  try {
    const path = await api.make_samples_folder();
    if (path && path.error) { await sAlert(path.error); return; }
    if (!path || typeof path !== 'string') return;
    folder = path;
    sampleFolder = path;
    byId('folderlbl').textContent = path + ' (примерни)';
    hook('wzCheck');
  } catch (e) {
    await sAlert('Грешка: ' + reasonOf(e));
  }
}

// ---- Run ----

// A second click while a run is starting (a double click on the button) is ignored: the overlay
// shows only after the chart question has been asked of the host.
let runStarting = false;
async function run(apply) {
  if (runStarting) return;
  runStarting = true;
  try {
    if (!folder) { await sAlert('Първо избери папка.'); return; }
    if (hasOp('chart_state')) {
      let state = null;
      try { state = await api.chart_state(myEik()); } catch (e) { state = null; }
      if (state && state.hint === true) {
        pendingRun = !!apply;
        showModal('chartask');
        return;
      }
    }
    await runProper(apply);
  } finally {
    runStarting = false;
  }
}

async function chartAnswer(kind) {
  hideModal('chartask');
  const apply = pendingRun;
  pendingRun = null;
  if (kind === 'yes') { openChartLoading(); return; }
  if (kind === 'no') {
    byId('accDot').classList.remove('on');
    byId('charthint').classList.remove('on');
    if (hasOp('chart_hint_dismiss')) {
      try { settingSaved(await api.chart_hint_dismiss(myEik())); } catch (e) { /* the run starts all the same */ }
    }
  }
  if (apply !== null) await runProper(apply);
}

function optionText(id) {
  const s = byId(id);
  return s.options[s.selectedIndex] ? s.options[s.selectedIndex].text : '';
}

// "Спри" beside the progress line asks the host to stop the run after the documents it is
// reading; the run then answers with the rows read so far.
async function stopRun() {
  const button = byId('ovstop');
  if (button.disabled || !hasOp('stop_run')) return;
  button.disabled = true;
  button.textContent = 'Спирам…';
  try { await api.stop_run(); } catch (e) { /* the run simply goes on */ }
}

async function runProper(apply) {
  wakeAudio();
  showOverlay('Обработвам…');
  const stopButton = byId('ovstop');
  stopButton.disabled = false;
  stopButton.textContent = 'Спри';
  if (hasOp('stop_run')) byId('overlay').classList.add('run');
  try {
    const digits = myEik();
    if (digits.length >= 9) {
      const name = bookName(digits) || '';
      bookPutTop(digits, name);
      if (hasOp('remember_company')) api.remember_company(digits, name).catch(function () {});
    }
    syncUserName();
    const options = {
      folder: folder,
      template: optionText('template'),
      sort: optionText('sort'),
      my_company: byId('mycompany').value,
      vies: byId('vies').checked,
      apply: !!apply,
    };
    let p;
    try {
      p = await api.process(options);
    } catch (e) {
      await sAlert('Грешка: ' + reasonOf(e));
      return;
    }
    if (p && !p.error) nulirajFiltri();
    render(p);
    if (p && !p.error) {
      _myShown = digits;
      // A stopped run says what it did instead of the done signal.
      if (p.stopped) {
        toast(p.stop_note || 'Обработката е спряна.');
      } else {
        doneSignal(p);
        if (p.run_note) toast(p.run_note);
        else if (sampleFolder && folder === sampleFolder) toast(byId('toast').textContent + '. ' + SAMPLE_RUN_NOTE, 12000);
        if (apply) hook('wzMark', 'sort');
      }
    }
  } finally {
    hideOverlay();
  }
}

// ---- Start-up ----

async function startUp(handle) {
  api = handle;
  setTimeout(function () { hook('silentUpdateCheck'); }, 4000);
  let cfg = null;
  try { cfg = await api.get_config(); } catch (e) { cfg = null; }
  cfg = cfg && typeof cfg === 'object' ? cfg : {};
  if (cfg.wizard_done === true) { WZ.done = true; hook('wzSetDone'); }
  else setTimeout(function () { hook('wzStart'); }, 900);
  if (hasOp('env_check')) {
    api.env_check().then(function (env) {
      if (env && env.pdf_ok === false) hook('showEnvBanner', env);
    }, function () {});
  }
  const sup = cfg.support && typeof cfg.support === 'object' ? cfg.support : {};
  SUPPORT = { email: txt(sup.email), site: txt(sup.site), store: txt(sup.store) };
  byId('mycompany').value = txt(cfg.my_company);
  hook('fillAccountSettings', cfg);
  byId('appver').textContent = 'Версия ' + txt(cfg.version);
  COMPANY_BOOK = (Array.isArray(cfg.company_book) ? cfg.company_book : [])
    .filter(function (c) { return c && c.eik; })
    .map(function (c) { return { eik: String(c.eik), name: txt(c.name) }; });
  drawCompanyList();
  checkCompanyField();
  syncUserName();
  hook('fillAccMemory', cfg.acc_memory);
  if (cfg.welcome_off !== true) hook('openGuide', true);
  byId('edithint').classList.toggle('on', cfg.edithint_off !== true);
}

function wireStartup() {
  const field = byId('mycompany');
  field.addEventListener('input', checkCompanyField);
  field.addEventListener('change', checkCompanyField);
  field.addEventListener('keydown', function (e) { if (e.key === 'Escape') closeCompanyList(); });
  byId('mycoCaret').addEventListener('click', function (e) { e.stopPropagation(); toggleCompanyList(); });
  byId('mycoList').addEventListener('click', function (e) { e.stopPropagation(); });
  document.addEventListener('click', function (e) {
    if (!e.target.closest('.mycowrap')) closeCompanyList();
  });
  byId('wzFolderBtn').addEventListener('click', chooseFolder);
  byId('samplesBtn').addEventListener('click', makeSamples);
  byId('ovstop').addEventListener('click', stopRun);
  byId('tourSort').addEventListener('click', function () { run(true); });
  byId('tourPreview').addEventListener('click', function () { run(false); });
  byId('tourExport').addEventListener('click', function () { hook('startExport'); });
  byId('caYes').addEventListener('click', function () { chartAnswer('yes'); });
  byId('caNo').addEventListener('click', function () { chartAnswer('no'); });
  byId('caLater').addEventListener('click', function () { chartAnswer('later'); });
  // The folder zone accepts no dropped files; a file dropped anywhere must not make the web view
  // leave the page for the file.
  for (const type of ['dragover', 'drop']) document.addEventListener(type, function (e) { e.preventDefault(); });
}

wireShell();
wireTable();
wireSelection();
wireStartup();
// The host module announces the bridge handle both as a promise and as an event; whichever comes
// first starts the page, once.
let started = false;
function onReady(handle) {
  if (started || !handle) return;
  started = true;
  startUp(handle);
}
window.addEventListener('tavrixready', function (e) { onReady(e.detail); });
if (window.TavrixHost && window.TavrixHost.ready) window.TavrixHost.ready.then(onReady, function () {});

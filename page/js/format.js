// Numbers as the page shows them (the Bulgarian format) and amounts as the user types them.
'use strict';

const NBSP = '\u00A0';

// Bulgarian number format: decimal comma, `decimals` places, thousands grouped by a no-break space
// only from five integer digits up, minus sign "-" in front.
function fmtNum(value, decimals) {
  const d = decimals === undefined ? 2 : decimals;
  const n = Number(value);
  if (!isFinite(n)) return '';
  let text = Math.abs(n).toFixed(d);
  const negative = n < 0 && Number(text) !== 0;
  let [whole, frac] = text.split('.');
  if (whole.length >= 5) whole = whole.replace(/\B(?=(\d{3})+(?!\d))/g, NBSP);
  text = frac ? whole + ',' + frac : whole;
  return (negative ? '-' : '') + text;
}

function isNum(v) { return typeof v === 'number' && isFinite(v); }

function round2(v) { return Math.round(v * 100) / 100; }

// The red dash of a missing value.
function redDash(title) {
  const s = el('span', 'reddash', '—');
  s.title = title || 'Не е разчетено — кликни, за да го въведеш';
  return s;
}

// An amount as a span: soft red when negative, the red dash when missing.
function amountNode(value) {
  if (!isNum(value)) return redDash();
  const s = el('span', value < 0 ? 'neg' : '', fmtNum(value, 2));
  return s;
}

// Parses an amount typed by the user: "1.234,56", "1,234.56", "1 234,56" and "1234.56" all give
// 1234.56. Returns null when the text holds no number.
function chetiChislo(input) {
  let t = String(input === undefined || input === null ? '' : input).replace(/[\s\u00A0\u202F]/g, '');
  if (!t) return null;
  let negative = false;
  if (t[0] === '-') { negative = true; t = t.slice(1); } else if (t[0] === '+') { t = t.slice(1); }
  if (t.endsWith('-')) { negative = true; t = t.slice(0, -1); }
  if (t.endsWith('.') || t.endsWith(',')) t = t.slice(0, -1);
  if (!t) return null;
  const hasDot = t.indexOf('.') >= 0;
  const hasComma = t.indexOf(',') >= 0;
  if (hasDot && hasComma) {
    if (t.lastIndexOf(',') > t.lastIndexOf('.')) t = t.replace(/\./g, '').replace(',', '.');
    else t = t.replace(/,/g, '');
  } else if (hasComma) {
    if (/^[1-9]\d{0,2}(,\d{3})+$/.test(t)) t = t.replace(/,/g, '');
    else t = t.replace(',', '.');
  } else if (hasDot) {
    if (/^[1-9]\d{0,2}(\.\d{3})+$/.test(t)) t = t.replace(/\./g, '');
  }
  if (!/^(\d+(\.\d+)?|\.\d+)$/.test(t)) return null;
  const n = parseFloat(t);
  if (!isFinite(n)) return null;
  return negative ? -n : n;
}

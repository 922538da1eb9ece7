// Page state and small helpers shared by every script of the page.
//
// The page keeps only what is on the screen: every fact about documents, companies and settings
// is asked of the host through the bridge handle `api`, which exists only after the host raises
// the "tavrixready" event. Script files are joined in order into one page; top-level names here
// are visible to all of them.
'use strict';

let api = null;          // the bridge handle; empty until the host is ready
let folder = '';         // the chosen folder, empty text when none
let allRows = [];        // the rows of the last row payload, in the host's order
let SM_Q = [];           // message-box queue
let SM_BUSY = false;     // whether a message is showing
let WZ = { done: false }; // the tour's state, filled by the tour when it is present

let page = 1;            // current page number, from 1
const pageSize = 10;     // rows on one page
let onlyIssues = false;  // the issue filter is on
let ACC_CHECK_ON = false; // account checks take part in the issue rules
let LAST_CHART = { loaded: false }; // chart summary of the current company
let LAST_PAYLOAD = null; // the last payload drawn, for totals that other parts read
let SEL = [];            // marked rows by `src`, in the order of marking
let SEL_SET = new Set(); // the same, for quick membership tests
let curSrc = '';         // the current row (one, by a click)
let menuSrc = '';        // the row whose menu is open
let menuName = '';

let COMPANY_BOOK = [];   // {eik, name}, most recent first
let mycoTimer = null;    // pending company lookup
let mycoLast = '';       // digits last looked up or found in the book
let _myShown = '';       // EIK for which the table was last recomputed
let pendingRun = null;   // the apply flag of a run waiting on the chart question
let audioCtx = null;     // made on the first run
let SUPPORT = { email: '', site: '', store: '' }; // support contacts from the settings

function byId(id) { return document.getElementById(id); }

// Builds an element with a class and text content. Text is never parsed as markup.
function el(tag, cls, text) {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined && text !== null) node.textContent = String(text);
  return node;
}

// Escapes &, <, > and the double quote for the rare place that builds markup from a template.
// Document text never goes through markup on this page; this exists for callers of other parts.
function esc0(text) {
  return String(text === undefined || text === null ? '' : text)
    .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
}

// The company field reduced to digits; empty text, never undefined, when the field is empty.
function myEik() {
  const field = byId('mycompany');
  return field ? String(field.value || '').replace(/\D/g, '') : '';
}

// Calls a function that a later part of the page may provide (tour, accounts, lines, export);
// a part that is not there yet is skipped.
function hook(name) {
  const fn = window[name];
  if (typeof fn !== 'function') return undefined;
  try { return fn.apply(null, Array.prototype.slice.call(arguments, 1)); } catch (e) {
    console.error(name + ' failed', e);
    return undefined;
  }
}

// Whether the host offers an operation.
function hasOp(name) { return !!api && typeof api[name] === 'function'; }

function reasonOf(err) {
  if (err && err.message) return err.message;
  return String(err);
}

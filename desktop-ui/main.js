'use strict';

const room = document.getElementById('room');
const statusLine = document.querySelector('[role="status"]');
const buttons = document.querySelectorAll('button');
const clock = document.querySelector('.clock time');
const date = document.getElementById('date');
const browserButton = document.getElementById('browser');

function updateTime() {
  const now = new Date();
  clock.textContent = now.toLocaleTimeString('uz-UZ', { hour: '2-digit', minute: '2-digit', hour12: false });
  date.textContent = now.toLocaleDateString('uz-UZ', { weekday: 'long', day: 'numeric', month: 'long' });
}

// After a request that takes the window to a service page, until that page replaces this one.
const leavingText = {
  join: 'Uchrashuvga ulanilmoqda…',
  account: 'Sahifa ochilmoqda…',
  browser: 'Sahifa ochilmoqda…',
};

// Where a meeting went when it could not open in this window; the page hears it from the answer
// to its own join, or from its query when a meeting link opened elsewhere brought it up.
const noticeText = {
  'meetings-in-browser': 'Bu kompyuterda uchrashuvlar brauzerda ochiladi.',
  'browser-failed': 'Brauzer ochilmadi.',
};

// kind: '' (a failure), 'pending' (the window is on its way), 'notice' (where meetings open),
// 'done' (what just happened).
function showStatus(text, kind = '') {
  statusLine.textContent = text;
  for (const name of ['pending', 'notice', 'done']) statusLine.classList.toggle(name, kind === name);
}

// The meeting that just went to the browser, by the code the command understood. Only a code of
// the command's own form is named; the rule about meetings stands in for anything else.
function showOpenedInBrowser(code) {
  if (typeof code === 'string' && /^[A-Za-z0-9][A-Za-z0-9_-]{2,127}$/.test(code)) {
    showStatus(`${code} uchrashuvi brauzerda ochildi.`, 'done');
  } else {
    showStatus(noticeText['meetings-in-browser'], 'notice');
  }
}

function setBusy(busy) {
  for (const button of buttons) button.disabled = busy;
}

async function launch(action, value = '') {
  if (!navigator.onLine) {
    showStatus('Internetga ulanib, qayta urinib ko‘ring.');
    return;
  }
  setBusy(true);
  showStatus('');
  try {
    const openedIn = await window.__shell.invoke('open_meet', { action, value });
    // A meeting handed to the system browser leaves this page where it is; a join that went there
    // instead of this window says so.
    if (openedIn !== null && typeof openedIn === 'object' && openedIn.opened === 'browser') {
      showOpenedInBrowser(openedIn.meeting);
    } else if (openedIn === 'browser') {
      if (action === 'join') showStatus(noticeText['meetings-in-browser'], 'notice');
    } else {
      showStatus(leavingText[action], 'pending');
    }
  } catch (error) {
    showStatus(typeof error === 'string' ? error : 'Ilovani qayta ochib ko‘ring.');
  } finally {
    setBusy(false);
  }
}

function refreshRoom() {
  // A join under way stays announced while the user edits the field, and so does where meetings
  // open; a meeting that went to the browser gives way to that rule once the user moves on.
  if (statusLine.classList.contains('done')) showStatus(noticeText['meetings-in-browser'], 'notice');
  else if (!statusLine.classList.contains('pending') && !statusLine.classList.contains('notice')) showStatus('');
  browserButton.firstChild.nodeValue = room.value.trim()
    ? 'Uchrashuvni brauzerda ochish '
    : 'Google yoki SSO bilan brauzerda kirish ';
}

updateTime();
setInterval(updateTime, 10000);

const query = new URLSearchParams(location.search);
const notice = query.get('notice');
if (notice === 'meeting-in-browser') showOpenedInBrowser(query.get('meeting'));
else if (Object.hasOwn(noticeText, notice)) showStatus(noticeText[notice], notice === 'meetings-in-browser' ? 'notice' : '');

// The field takes the keys when the launcher appears and whenever it is shown again; the window
// merely getting the focus back keeps the control the user was on.
function focusRoom() {
  if (document.visibilityState === 'visible') room.focus();
}
document.addEventListener('visibilitychange', focusRoom);
window.addEventListener('focus', () => {
  if (!document.activeElement || document.activeElement === document.body) focusRoom();
});
focusRoom();

room.addEventListener('input', refreshRoom);
// Back on this page from the history, nothing is under way any more.
window.addEventListener('pageshow', (event) => {
  if (event.persisted) showStatus('');
  focusRoom();
});
document.querySelector('form').addEventListener('submit', (event) => {
  event.preventDefault();
  launch('join', room.value.trim());
});
document.getElementById('account').addEventListener('click', () => launch('account'));
browserButton.addEventListener('click', () => launch('browser', room.value.trim()));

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

function showStatus(text, pending = false, notice = false) {
  statusLine.textContent = text;
  statusLine.classList.toggle('pending', pending);
  statusLine.classList.toggle('notice', notice);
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
    // A meeting handed to the system browser leaves this page where it is.
    if (openedIn === 'browser') {
      if (action === 'join') showStatus(noticeText['meetings-in-browser'], false, true);
    } else {
      showStatus(leavingText[action], true);
    }
  } catch (error) {
    showStatus(typeof error === 'string' ? error : 'Ilovani qayta ochib ko‘ring.');
  } finally {
    setBusy(false);
  }
}

function refreshRoom() {
  // A join under way stays announced while the user edits the field, and so does where meetings
  // open.
  if (!statusLine.classList.contains('pending') && !statusLine.classList.contains('notice')) showStatus('');
  browserButton.firstChild.nodeValue = room.value.trim()
    ? 'Uchrashuvni brauzerda ochish '
    : 'Google yoki SSO bilan brauzerda kirish ';
}

updateTime();
setInterval(updateTime, 10000);

const notice = new URLSearchParams(location.search).get('notice');
if (Object.hasOwn(noticeText, notice)) showStatus(noticeText[notice], false, notice === 'meetings-in-browser');

room.addEventListener('input', refreshRoom);
// Back on this page from the history, nothing is under way any more.
window.addEventListener('pageshow', (event) => {
  if (event.persisted) showStatus('');
});
document.querySelector('form').addEventListener('submit', (event) => {
  event.preventDefault();
  launch('join', room.value.trim());
});
document.getElementById('account').addEventListener('click', () => launch('account'));
browserButton.addEventListener('click', () => launch('browser', room.value.trim()));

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

function setBusy(busy) {
  for (const button of buttons) button.disabled = busy;
}

async function launch(action, value = '') {
  if (!navigator.onLine) {
    statusLine.textContent = 'Internetga ulanib, qayta urinib ko‘ring.';
    return;
  }
  setBusy(true);
  statusLine.textContent = '';
  try {
    await window.__shell.invoke('open_meet', { action, value });
  } catch (error) {
    statusLine.textContent = typeof error === 'string' ? error : 'Ilovani qayta ochib ko‘ring.';
  } finally {
    setBusy(false);
  }
}

function refreshRoom() {
  statusLine.textContent = '';
  browserButton.firstChild.nodeValue = room.value.trim()
    ? 'Uchrashuvni brauzerda ochish '
    : 'Google yoki SSO bilan brauzerda kirish ';
}

updateTime();
setInterval(updateTime, 10000);

room.addEventListener('input', refreshRoom);
document.querySelector('form').addEventListener('submit', (event) => {
  event.preventDefault();
  launch('join', room.value.trim());
});
document.getElementById('account').addEventListener('click', () => launch('account'));
browserButton.addEventListener('click', () => launch('browser', room.value.trim()));

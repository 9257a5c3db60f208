'use strict';

// The window comes here when it could not show a page: the query says why (reason) and which
// address failed (address).
const query = new URLSearchParams(location.search);
const reasons = document.querySelectorAll('[data-reason]');
const retryButton = document.getElementById('retry');
const homeButton = document.getElementById('home');

// Anyone may open this page with any query, so nothing in it is shown, and trying again loads
// only an https address (which the window's guard admits only for the service, and never hands
// to the browser from here) or, for a page of this application, the launcher.
function retryTarget(text) {
  if (!text) return null;
  try {
    const target = new URL(text);
    if (target.protocol === 'https:') return target.href;
    const ownPage = target.protocol === location.protocol && target.host === location.host;
    return ownPage ? new URL('index.html', location.href).href : null;
  } catch {
    return null;
  }
}

function showReason(reason) {
  const known = Array.from(reasons).some((block) => block.dataset.reason === reason);
  for (const block of reasons) block.hidden = block.dataset.reason !== (known ? reason : 'other');
}

const target = retryTarget(query.get('address'));
showReason(query.get('reason'));
retryButton.hidden = target === null;
retryButton.addEventListener('click', () => location.replace(target));
homeButton.addEventListener('click', () => location.replace('index.html'));

'use strict';

// The window comes here when it could not show a page: the query says why (reason) and which
// address failed (address).
const query = new URLSearchParams(location.search);
const reasons = document.querySelectorAll('[data-reason]');
const retryButton = document.getElementById('retry');
const homeButton = document.getElementById('home');

// Only an address of the service (https) or a page of this application is loaded again.
function retryTarget(text) {
  if (!text) return null;
  try {
    const target = new URL(text);
    const ownPage = target.protocol === location.protocol && target.host === location.host;
    return target.protocol === 'https:' || ownPage ? target.href : null;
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

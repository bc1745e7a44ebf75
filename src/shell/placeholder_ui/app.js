// Stand-in page until the real interface is embedded: one call and the events it receives.
const desktop = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sessalink;
const token = new URLSearchParams(location.hash.slice(1)).get('token') || sessionStorage.getItem('token');
if (token) sessionStorage.setItem('token', token);

async function invoke(cmd, args = {}) {
  const reply = desktop
    ? await desktop.postMessage(JSON.stringify({ cmd, args }))
    : await (await fetch('/ipc', {
        method: 'POST',
        headers: { 'Authorization': `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ cmd, args }),
      })).json();
  if (!reply.ok) throw new Error(reply.error);
  return reply.value;
}

function showEvent(event, payload) {
  const item = document.createElement('li');
  item.textContent = `${event}: ${JSON.stringify(payload)}`;
  document.getElementById('events').append(item);
}

window.__sessalinkEmit = showEvent;
if (!desktop && token) {
  const source = new EventSource(`/events?token=${encodeURIComponent(token)}`);
  source.onmessage = (message) => {
    const { event, payload } = JSON.parse(message.data);
    showEvent(event, payload);
  };
}

invoke('load_config_command')
  .then((value) => JSON.stringify(value), (error) => error.message)
  .then((text) => {
    document.getElementById('answer').textContent = text;
    document.getElementById('loading-screen').remove();
    document.getElementById('root').hidden = false;
  });

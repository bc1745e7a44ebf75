// Runs before the page draws: puts the saved theme's colours on the loading screen so the
// window never flashes in the other theme. Without a saved theme the system preference holds.
(function () {
  var values = {
    'sessalink-light': {
      '--loading-bg':
        'linear-gradient(135deg, #dbeafe 0%, #d1fae5 25%, #ccfbf1 50%, #e0e7ff 75%, #fae8ff 100%)',
      '--loading-text': '#0f172a',
      '--loading-track': 'rgba(15, 23, 42, 0.2)',
      '--loading-arc': '#0891b2',
    },
    'sessalink-dark': {
      '--loading-bg':
        'linear-gradient(135deg, #020617 0%, #020617 25%, #0f172a 50%, #020617 75%, #020617 100%)',
      '--loading-text': '#e2e8f0',
      '--loading-track': 'rgba(226, 232, 240, 0.3)',
      '--loading-arc': '#22d3ee',
    },
  };
  var saved;
  try {
    saved = window.localStorage.getItem('theme');
  } catch {
    return;
  }
  var chosen = Object.prototype.hasOwnProperty.call(values, saved) ? values[saved] : null;
  if (!chosen) return;
  var root = document.documentElement;
  for (var name in chosen) root.style.setProperty(name, chosen[name]);
})();

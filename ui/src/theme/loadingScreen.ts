export const LOADING_SCREEN_DELAY_MS = 800;
const FADE_MS = 300;

/** Fades the page's loading layer out once the delay has passed, then removes it. */
export function scheduleLoadingScreenRemoval(doc: Document = document): void {
  window.setTimeout(() => {
    const layer = doc.getElementById('loading-screen');
    if (!layer) return;
    layer.classList.add('hidden');
    window.setTimeout(() => layer.remove(), FADE_MS);
  }, LOADING_SCREEN_DELAY_MS);
}

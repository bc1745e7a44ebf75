/** Marks the main area while a page's script is still on its way (the tour waits for it). */
export const PAGE_LOADING_SELECTOR = '[data-page-loading]';

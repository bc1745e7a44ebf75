import { createContext, useContext } from 'react';

/** The page's one scrolling area (the frame's main area): long lists scroll with it, not inside it. */
export const ScrollAreaContext = createContext<HTMLElement | null>(null);

export const useScrollArea = () => useContext(ScrollAreaContext);

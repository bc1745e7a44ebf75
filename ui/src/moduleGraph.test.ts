import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { moduleViolations, readSources, ROUTE_TABLE } from './test/moduleGraph';

describe('module graph', () => {
  it('finds module loops, file loops and imports into a page view', () => {
    const files = new Map([
      ['lib/a.ts', "import { b } from '../stores/b';"],
      ['stores/b.ts', "import type { A } from '../lib/a';"],
      ['widgets/c.ts', "export * from './d';"],
      ['widgets/d.ts', "import { c } from './c';"],
      [ROUTE_TABLE, "const load = () => import('../views/home/HomePage');"],
      ['views/home/HomePage.tsx', "import { Card } from './Card';"],
      ['views/home/Card.tsx', "import './card.css';"],
      ['views/other/Other.tsx', "import {\n  Card,\n} from '../home/Card';"],
    ]);
    expect(moduleViolations(files)).toEqual([
      'modules import each other: lib, stores (lib/a.ts -> stores/b.ts; stores/b.ts -> lib/a.ts)',
      'files import each other: lib/a.ts, stores/b.ts',
      'files import each other: widgets/c.ts, widgets/d.ts',
      'views/other/Other.tsx imports views/home/Card.tsx, a part of the page view views/home',
    ]);
  });

  it('holds for the page', () => {
    expect(moduleViolations(readSources(path.resolve(__dirname)))).toEqual([]);
  });
});

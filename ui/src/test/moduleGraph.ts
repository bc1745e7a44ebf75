// The page's modules and the two rules between them. A module is a folder of src/ (a folder of
// src/views/ each on its own): no two modules import each other, directly or around a loop, and a
// view with a routed page is reached only by the route table, so what several views show lives
// in a module of its own below them. Test files are left out: nothing imports them, so they close no
// loop, and a test may put the parts of several modules side by side.

import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import ts from 'typescript';

export const ROUTE_TABLE = 'shell/routes.tsx';

const SOURCE = /\.tsx?$/;
const TEST = /\.test\.tsx?$/;
const CANDIDATES = ['', '.ts', '.tsx', '/index.ts', '/index.tsx'];

/** Every TypeScript file under a folder but the tests, by its path from there with forward slashes. */
export function readSources(root: string): Map<string, string> {
  const files = new Map<string, string>();
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (SOURCE.test(entry.name) && !TEST.test(entry.name)) files.set(path.relative(root, full).split(path.sep).join('/'), readFileSync(full, 'utf8'));
    }
  };
  walk(root);
  return files;
}

export function moduleOf(file: string): string {
  const parts = file.split('/');
  if (parts.length === 1) return '.';
  return parts[0] === 'views' && parts.length > 2 ? `views/${parts[1]}` : parts[0];
}

/** The files of the set that one file imports: static, type-only, re-exports and dynamic imports. */
function importedFiles(file: string, source: string, files: Map<string, string>): string[] {
  const { importedFiles: specifiers } = ts.preProcessFile(source, true, true);
  const found: string[] = [];
  for (const { fileName } of specifiers) {
    if (!fileName.startsWith('.')) continue;
    const base = path.posix.normalize(path.posix.join(path.posix.dirname(file), fileName));
    const target = CANDIDATES.map((suffix) => base + suffix).find((candidate) => files.has(candidate));
    if (target) found.push(target);
  }
  return found;
}

/** The groups of nodes that reach each other (Tarjan), those of more than one node or a self-import. */
function cycles(graph: Map<string, Set<string>>): string[][] {
  let counter = 0;
  const index = new Map<string, number>();
  const low = new Map<string, number>();
  const stack: string[] = [];
  const onStack = new Set<string>();
  const found: string[][] = [];
  const visit = (node: string) => {
    index.set(node, counter);
    low.set(node, counter++);
    stack.push(node);
    onStack.add(node);
    for (const next of graph.get(node) ?? []) {
      if (!index.has(next)) {
        visit(next);
        low.set(node, Math.min(low.get(node)!, low.get(next)!));
      } else if (onStack.has(next)) low.set(node, Math.min(low.get(node)!, index.get(next)!));
    }
    if (low.get(node) !== index.get(node)) return;
    const group: string[] = [];
    let member: string;
    do {
      member = stack.pop()!;
      onStack.delete(member);
      group.push(member);
    } while (member !== node);
    if (group.length > 1 || graph.get(node)?.has(node)) found.push(group.sort());
  };
  for (const node of [...graph.keys()].sort()) if (!index.has(node)) visit(node);
  return found;
}

/** What breaks the rules, one line each; empty when the modules keep them. */
export function moduleViolations(files: Map<string, string>): string[] {
  const fileGraph = new Map<string, Set<string>>();
  const moduleGraph = new Map<string, Set<string>>();
  const edgeExample = new Map<string, string>();
  for (const [file, source] of files) {
    const targets = new Set(importedFiles(file, source, files));
    fileGraph.set(file, targets);
    const from = moduleOf(file);
    if (!moduleGraph.has(from)) moduleGraph.set(from, new Set());
    for (const target of targets) {
      const to = moduleOf(target);
      if (to === from) continue;
      moduleGraph.get(from)!.add(to);
      if (!edgeExample.has(`${from} ${to}`)) edgeExample.set(`${from} ${to}`, `${file} -> ${target}`);
    }
  }

  const problems: string[] = [];
  for (const group of cycles(moduleGraph)) {
    const edges = [...edgeExample].filter(([key]) => key.split(' ').every((module) => group.includes(module))).map(([, example]) => example);
    problems.push(`modules import each other: ${group.join(', ')} (${edges.join('; ')})`);
  }
  for (const group of cycles(fileGraph)) problems.push(`files import each other: ${group.join(', ')}`);

  const pages = new Set([...(fileGraph.get(ROUTE_TABLE) ?? [])].map(moduleOf).filter((module) => module.startsWith('views/')));
  for (const [file, targets] of fileGraph) {
    if (file === ROUTE_TABLE) continue;
    for (const target of targets) {
      const view = moduleOf(target);
      if (pages.has(view) && moduleOf(file) !== view) problems.push(`${file} imports ${target}, a part of the page view ${view}`);
    }
  }
  return problems;
}

// How efficiently the assistant found its way through the code, and how clear the user's
// requests were.

import type { ParsedSession } from '../transcript/parsedSession';
import {
  BaseMetricProcessor,
  countOf,
  messageText,
  resultText,
  rounded,
  toolResults,
  toolUses,
  twoDecimals,
  type Metrics,
} from './metricProcessor';
import { wordsFound } from './wordsFound';

const READ_TOOLS = ['Read', 'Grep', 'Glob', 'BashOutput'];
const WRITE_TOOLS = ['Write', 'Edit'];
const LINE_READING_TOOLS = ['Read', 'Grep', 'Glob'];

export const TECHNICAL_TERMS = [
  'function', 'variable', 'class', 'method', 'api', 'interface', 'type', 'import', 'export', 'async',
  'await', 'const', 'let', 'enum', 'struct', 'trait', 'typescript', 'javascript', 'python', 'rust',
  'go', 'java', 'react', 'vue', 'svelte', 'angular', 'next.js', 'nextjs', 'astro', 'node', 'deno',
  'bun', 'database', 'query', 'schema', 'table', 'column', 'index', 'migration', 'sql', 'postgres',
  'postgresql', 'mongodb', 'redis', 'drizzle', 'prisma', 'component', 'tailwind', 'css', 'html',
  'dom', 'jsx', 'tsx', 'npm', 'pnpm', 'yarn', 'package', 'build', 'test', 'lint', 'format', 'webpack',
  'vite', 'esbuild', 'server', 'client', 'endpoint', 'route', 'middleware', 'hook', 'provider',
  'context', 'state',
];

const technicalTermsIn = wordsFound(TECHNICAL_TERMS);

const matches = (text: string, pattern: RegExp) => text.match(pattern)?.length ?? 0;

const FENCED_BLOCK = /```[\s\S]*?```/g;
const INLINE_SPAN = /`[^`\n]+`/g;
const FILE_EXTENSION = /\.\w{1,4}(\s|$|[^\w])/g;
const PATH = /[/\\][\w\-./\\]+/g;
// A call's name is tried from the start of its word only: a match can only begin there, and tried
// from every character of a long word the expressions took the square of its length.
const SPECIFICITY = [/:\d+/g, /line\s+\d+/gi, /lines?\s+\d+-\d+/gi, /\b\w+\(\)/g, /\b\w+\.\w+\(/g, /\b[A-Z][a-z]+([A-Z][a-z]+)+\b/g];
const AT_REFERENCE = /@[\w\-./]+/g;

export class CanonicalUsageProcessor extends BaseMetricProcessor {
  readonly name = 'canonical-usage';
  readonly metricType = 'usage';

  process(session: ParsedSession): Metrics {
    const uses = toolUses(session);
    const reads = countOf(uses, (use) => READ_TOOLS.includes(use.name));
    const writes = countOf(uses, (use) => WRITE_TOOLS.includes(use.name));
    const ratio = writes > 0 ? twoDecimals(reads / writes) : reads;
    const clarity = this.calculateInputClarityScore(session);
    return {
      read_write_ratio: ratio,
      input_clarity_score: clarity,
      metadata: {
        read_operations: reads,
        write_operations: writes,
        total_user_messages: countOf(session.messages, (message) => message.type === 'user'),
        total_lines_read: this.calculateLinesRead(session),
        improvement_tips: this.generateImprovementTips(ratio, clarity),
      },
    };
  }

  calculateInputClarityScore(session: ParsedSession): number {
    let words = 0;
    let weight = 0;
    for (const message of session.messages) {
      if (message.type !== 'user') continue;
      const text = messageText(message);
      words += text.split(/\s+/).filter((piece) => piece !== '').length;
      weight +=
        this.countTechnicalTerms(text) +
        1.5 * this.countCodeSnippets(text) +
        this.countFileReferences(text) +
        2 * this.countSpecificityMarkers(text) +
        2 * this.countAtReferences(text);
    }
    return words === 0 ? 0 : Math.min(100, rounded((weight / words) * 100));
  }

  countTechnicalTerms(text: string): number {
    return technicalTermsIn(text.toLowerCase());
  }

  countCodeSnippets(text: string): number {
    return matches(text, FENCED_BLOCK) + matches(text, INLINE_SPAN);
  }

  countFileReferences(text: string): number {
    return matches(text, FILE_EXTENSION) + matches(text, PATH);
  }

  countSpecificityMarkers(text: string): number {
    return SPECIFICITY.reduce((total, pattern) => total + matches(text, pattern), 0);
  }

  countAtReferences(text: string): number {
    return matches(text, AT_REFERENCE);
  }

  calculateLinesRead(session: ParsedSession): number {
    const resultsById = new Map(toolResults(session).map((result) => [result.tool_use_id, result]));
    let lines = 0;
    for (const use of toolUses(session)) {
      if (!LINE_READING_TOOLS.includes(use.name)) continue;
      const content = resultsById.get(use.id)?.content;
      if (content === undefined || content === null || content === '') continue;
      lines += countOf(resultText(content).split('\n'), (line) => line.trim() !== '');
    }
    return lines;
  }

  generateImprovementTips(ratio: number, clarity: number): string[] {
    const tips: string[] = [];
    if (ratio > 5) {
      tips.push('High Read/Write ratio suggests AI is searching - provide specific file paths upfront');
      tips.push('Include relevant code context in your requests to reduce exploration');
    }
    if (ratio <= 2) tips.push('Excellent efficiency! AI found and modified files quickly');
    if (clarity < 20) {
      tips.push('Low input clarity - try including more technical details and code examples');
      tips.push('Specify exact file paths and function names for better results');
    }
    if (clarity > 50) tips.push('Great technical communication! Clear, specific inputs lead to better results');
    return tips;
  }
}

// How well the session went and how disciplined the way of working was.

import type { ParsedSession, ToolUse } from '../transcript/parsedSession';
import { anyWord } from './anyWord';
import { BaseMetricProcessor, countOf, loweredMayContain, messageText, rounded, toolResults, toolUses, type Metrics } from './metricProcessor';

const CORRECTION_PHRASES = [
  'actually,',
  'instead,',
  'wait,',
  'no,',
  'correction:',
  'change that',
  'modify that',
  'update that',
  'fix that',
  'make it',
  "let's change",
  'can you change',
  'different approach',
  'try a different',
  "let's try",
  "that's not",
  "that won't work",
  "that's wrong",
  'rather than',
  'instead of',
  'better to',
];

// Each with a word it cannot match without: a message that lacks the word is not run through the
// expression, and the assistant's texts are many.
const AFFIRMATIONS: [word: string, pattern: RegExp][] = [
  ['right', /\byou'?re\s+right\b/i],
  ['absolutely', /\byou'?re\s+absolutely\s+right\b/i],
  ['completely', /\byou'?re\s+completely\s+right\b/i],
  ['totally', /\byou'?re\s+totally\s+right\b/i],
  ['100%', /\byou'?re\s+100%\s+right\b/i],
  ['spot', /\byou'?re\s+spot\s+on\b/i],
  ['exactly', /\byou'?re\s+exactly\s+right\b/i],
  ['exactly', /\bexactly!?\s*$/i],
  ['absolutely', /\babsolutely!?\s*$/i],
  ['perfect', /\bperfect!?\s*$/i],
  ['brilliant', /\bbrilliant!?\s*$/i],
  ['excellent', /\bexcellent!?\s*$/i],
  ['absolutely', /\bthat'?s\s+absolutely\s+right\b/i],
  ['completely', /\bthat'?s\s+completely\s+correct\b/i],
  ['exactly', /\bthat'?s\s+exactly\s+right\b/i],
  ['spot', /\bthat'?s\s+spot\s+on\b/i],
  ['perfect', /\bthat'?s\s+perfect\b/i],
  ['yes', /\byes!+\s*$/i],
  ['awesome', /\bawesome!+\s*$/i],
  ['fantastic', /\bfantastic!+\s*$/i],
  ['wonderful', /\bwonderful!+\s*$/i],
];

// A message without any of the words is not lowered at all.
const ANY_AFFIRMATION_WORD = anyWord(AFFIRMATIONS.map(([word]) => word));

const named = (uses: ToolUse[], names: string[]) => countOf(uses, (use) => names.includes(use.name));

export class CanonicalQualityProcessor extends BaseMetricProcessor {
  readonly name = 'canonical-quality';
  readonly metricType = 'quality';

  process(session: ParsedSession): Metrics {
    const uses = toolUses(session);
    const results = toolResults(session);
    const successful = countOf(results, (result) => result.is_error !== true);
    const successRate = results.length === 0 ? 0 : rounded((successful / results.length) * 100);
    const exitPlanMode = named(uses, ['ExitPlanMode']);
    const todoWrite = named(uses, ['TodoWrite']);
    const iterations = this.calculateIterations(session);
    const score = this.calculateProcessQuality(uses);
    const affirmations = this.detectOverTopAffirmations(session);
    const plan = exitPlanMode > 0;
    const todo = todoWrite > 0;
    return {
      task_success_rate: successRate,
      iteration_count: iterations,
      process_quality_score: score,
      used_plan_mode: plan,
      used_todo_tracking: todo,
      over_top_affirmations: affirmations.count,
      metadata: {
        successful_operations: successful,
        total_operations: results.length,
        exit_plan_mode_count: exitPlanMode,
        todo_write_count: todoWrite,
        over_top_affirmations_phrases: affirmations.phrases,
        improvement_tips: this.generateImprovementTips(successRate, iterations, score, plan, todo),
      },
    };
  }

  calculateIterations(session: ParsedSession): number {
    const { messages } = session;
    let corrections = 0;
    for (let index = 1; index < messages.length; index++) {
      const message = messages[index];
      if (message.type !== 'user' || messages[index - 1].type !== 'assistant') continue;
      const lower = messageText(message).toLowerCase();
      if (CORRECTION_PHRASES.some((phrase) => lower.includes(phrase))) corrections++;
    }
    return corrections;
  }

  calculateProcessQuality(uses: ToolUse[]): number {
    const reads = named(uses, ['Read', 'Grep', 'Glob']);
    const writes = named(uses, ['Write', 'Edit']);
    let score = 0;
    if (named(uses, ['ExitPlanMode']) > 0) score += 30;
    if (named(uses, ['TodoWrite']) > 0) score += 20;
    if (reads > 0 && writes > 0) score += 25;
    if (named(uses, ['Bash', 'BashOutput']) > 0 && writes > 0) score += 15;
    if (writes >= 2 && writes <= 5) score += 10;
    if (reads / (writes || 1) > 2) score -= 10;
    return Math.min(100, Math.max(0, score));
  }

  detectOverTopAffirmations(session: ParsedSession): { count: number; phrases: string[] } {
    let count = 0;
    const phrases = new Set<string>();
    for (const message of session.messages) {
      if (message.type !== 'assistant') continue;
      const text = messageText(message);
      if (!loweredMayContain(text, ANY_AFFIRMATION_WORD)) continue;
      const lower = text.toLowerCase();
      for (const [word, pattern] of AFFIRMATIONS) {
        if (!lower.includes(word)) continue;
        const match = pattern.exec(lower);
        if (!match) continue;
        count++;
        phrases.add(match[0]);
      }
    }
    return { count, phrases: [...phrases] };
  }

  generateImprovementTips(successRate: number, iterations: number, score: number, plan: boolean, todo: boolean): string[] {
    const tips: string[] = [];
    if (successRate < 70 || iterations > 10 || score < 60) {
      if (!plan && !todo) {
        tips.push('For complex tasks, use plan mode to organize your approach upfront');
        tips.push('Consider using TodoWrite to track progress on multi-step tasks');
      } else if (plan && !todo) {
        tips.push('Consider using TodoWrite to track progress and ensure all steps are completed');
      } else if (todo && !plan) {
        tips.push('Try using plan mode to outline your approach before starting complex tasks');
      }
    }
    if (successRate < 70) {
      tips.push('Low success rate - ensure comprehensive upfront context (file paths, specs, code examples)');
      tips.push('Consider improving documentation to reduce AI exploration');
    }
    if (iterations > 10) tips.push('Many iterations - consider whether initial prompt provided enough technical detail and context');
    if (plan && todo && successRate > 80 && iterations <= 5 && score > 80) {
      tips.push('Outstanding! Excellent process discipline with plan mode, todo tracking, and clear context');
    } else if ((plan || todo) && successRate > 75 && score > 70) {
      tips.push('Great collaboration! Your use of planning tools shows excellent AI process discipline');
    }
    return tips;
  }
}

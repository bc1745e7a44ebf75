// The shape of one canonical line. The texts of the three custom checks are the ones the reports
// show; every other finding carries the schema library's own message.

import { z } from 'zod';
import { parseInstant } from './jsonLines';

const nonEmptyText = z.string().min(1, 'Must not be empty');

/** Exactly the form the converters write: UTC, three fractional digits, "Z". */
export function isStrictTimestamp(text: string): boolean {
  return parseInstant(text)?.toISOString() === text;
}

const tokenCount = z.number().int().min(0).optional();

// Keys in the order that the duplicate-content check writes them.
const contentBlock = z.discriminatedUnion('type', [
  z.object({ type: z.literal('text'), text: nonEmptyText }),
  z.object({ type: z.literal('thinking'), thinking: z.string().optional(), signature: z.string().optional() }),
  z.object({ type: z.literal('tool_use'), id: nonEmptyText, name: nonEmptyText, input: z.record(z.unknown()) }),
  z.object({
    type: z.literal('tool_result'),
    tool_use_id: nonEmptyText,
    content: nonEmptyText,
    is_error: z.boolean().optional(),
  }),
]);

const optionalText = z.string().optional();

export const CanonicalLineSchema = z.object({
  uuid: nonEmptyText,
  timestamp: z.string().refine(isStrictTimestamp, 'Must be a valid RFC3339/ISO 8601 timestamp'),
  type: z.enum(['user', 'assistant', 'meta'], {
    errorMap: () => ({ message: "Must be 'user', 'assistant', or 'meta'" }),
  }),
  sessionId: nonEmptyText,
  provider: nonEmptyText,
  message: z.object({
    role: nonEmptyText,
    content: z.union([z.string(), z.array(contentBlock)]),
    model: optionalText,
    usage: z
      .object({
        input_tokens: tokenCount,
        output_tokens: tokenCount,
        cache_creation_input_tokens: tokenCount,
        cache_read_input_tokens: tokenCount,
      })
      .optional(),
  }),
  cwd: optionalText,
  gitBranch: optionalText,
  version: optionalText,
  logicalParentUuid: optionalText,
  userType: optionalText,
  requestId: optionalText,
  level: optionalText,
  subtype: optionalText,
  content: optionalText,
  toolUseID: optionalText,
  parentUuid: z.string().nullable().optional(),
  isSidechain: z.boolean().optional(),
  isMeta: z.boolean().optional(),
  providerMetadata: z.record(z.unknown()).optional(),
  compactMetadata: z.record(z.unknown()).optional(),
  toolUseResult: z.unknown().optional(),
});

export type CanonicalLine = z.infer<typeof CanonicalLineSchema>;
export type CanonicalContentBlock = z.infer<typeof contentBlock>;

import { expect, it } from 'vitest';
import { conversation, session } from '../test/parsedSessions';
import { CanonicalEngagementProcessor } from './engagementProcessor';

const processor = new CanonicalEngagementProcessor();

it.each([
  ['a redirecting word', conversation('go', 'ok', 'Wait, other file', 'done'), 1, 50],
  ['"stop" inside a longer word', conversation('go', 'ok', 'it stopped', 'done'), 1, 50],
  ['a reply starting with "no, "', conversation('go', 'ok', 'No, the other', 'done'), 1, 50],
  ['one in three answers', conversation('go', 'a', 'cancel that', 'b', 'next', 'c'), 1, 33],
  [
    'two user messages in a row, the second also saying stop',
    session([
      { type: 'user', content: 'go' },
      { type: 'user', content: 'stop', at: 1 },
      { type: 'assistant', content: 'ok', at: 2 },
    ]),
    1,
    100,
  ],
  [
    'an interruption as the first message',
    session([
      { type: 'user', content: '[Request interrupted by user]' },
      { type: 'user', content: 'go', at: 1 },
      { type: 'assistant', content: 'ok', at: 2 },
    ]),
    0,
    0,
  ],
])('counts %s', (_, parsed, interruptions, rate) => {
  expect(processor.process(parsed)).toMatchObject({ total_interruptions: interruptions, interruption_rate: rate });
});

it('rounds the session length and gives the tips by rate and length', () => {
  const long = session([
    { type: 'user', content: 'go', at: 0 },
    { type: 'assistant', content: 'ok', at: 1 },
    { type: 'user', content: 'wait', at: 2 },
    { type: 'assistant', content: 'ok', at: 61 * 60 },
  ]);
  expect(processor.process(long)).toEqual({
    interruption_rate: 50,
    total_interruptions: 1,
    session_length_minutes: 61,
    metadata: {
      total_responses: 2,
      improvement_tips: [
        "Long session - ensure you're making steady progress on your task",
        'Consider whether initial requirements were comprehensive enough',
      ],
    },
  });
  const halfHour = session([
    { type: 'user', content: 'go', at: 0 },
    { type: 'assistant', content: 'ok', at: 29.5 * 60 },
  ]);
  expect(processor.process(halfHour)).toMatchObject({ session_length_minutes: 30, metadata: { improvement_tips: [] } });
});

it('gives zeros without metadata when there is no assistant message', () => {
  expect(processor.process(session([{ type: 'user', content: 'go' }]))).toEqual({
    interruption_rate: 0,
    total_interruptions: 0,
    session_length_minutes: 0,
  });
});

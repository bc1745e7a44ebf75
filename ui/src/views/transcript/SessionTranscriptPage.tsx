// A session's transcript views as tabs. The session detail page can host these tabs as they are.

import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { useParams } from 'react-router';
import { command } from '../../lib/native';
import { useToast } from '../../onboarding/toastStore';
import { PageHeading } from '../../shell/PageHeading';
import { Spinner } from '../logs/LogConsole';
import { RatingControl, type Rating } from './RatingControl';
import { RawTab } from './RawTab';
import { useSessionContent, useSessionMetadata } from './sessionContent';
import { TodosTab } from './TodosTab';
import { TranscriptTab } from './TranscriptTab';

const TABS = ['Transcript', 'Raw JSONL', 'Todos'] as const;
type Tab = (typeof TABS)[number];

export function SessionTranscriptPage() {
  const { sessionId } = useParams();
  const [tab, setTab] = useState<Tab>('Transcript');
  const metadata = useSessionMetadata(sessionId);
  const session = metadata.data;
  const content = useSessionContent(session?.sessionId, session?.provider, session?.filePath);
  const queryClient = useQueryClient();
  const toast = useToast();

  const rate = (rating: Rating) => {
    if (!sessionId) return;
    command('quick_rate_session', { sessionId, rating }).then(
      () => {
        toast.success('Rating saved!');
        void queryClient.invalidateQueries({ queryKey: ['session-metadata', sessionId] });
      },
      (error: unknown) => toast.error(`Failed to save rating: ${String(error)}`),
    );
  };

  if (metadata.error) return <div className="alert alert-error m-4">{metadata.error.message}</div>;
  if (!session) return <Spinner />;
  return (
    <div className="flex flex-col gap-3 p-4">
      <div className="flex items-center gap-3">
        <PageHeading title={session.projectName ?? session.fileName ?? 'Session'} subtitle={session.sessionId} />
        <span className="ml-auto">
          <RatingControl rating={session.assessmentRating} onRate={rate} />
        </span>
      </div>
      <div role="tablist" className="tabs tabs-bordered">
        {TABS.map((name) => (
          <button key={name} type="button" role="tab" className={`tab ${tab === name ? 'tab-active' : ''}`} onClick={() => setTab(name)}>
            {name}
          </button>
        ))}
      </div>
      {tab === 'Transcript' &&
        (content.loading ? (
          <Spinner />
        ) : content.error ? (
          <div className="alert alert-error">{`Failed to load session content: ${content.error}`}</div>
        ) : content.timeline ? (
          <TranscriptTab timeline={content.timeline} />
        ) : null)}
      {tab === 'Raw JSONL' && <RawTab session={session} text={content.fileContent} loading={content.loading} error={content.error} />}
      {tab === 'Todos' && <TodosTab text={content.fileContent ?? ''} />}
    </div>
  );
}

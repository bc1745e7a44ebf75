import type { ReactNode } from 'react';
import { hiddenFoldersKey } from '../providers/folderPicker';

export type Placement = 'center' | 'bottom' | 'top' | 'left' | 'right';

export interface TourStep {
  /** The `data-tour` value of the element pointed at; none for a step in the middle of the page. */
  target: string | null;
  placement: Placement;
  title: string;
  content: ReactNode;
}

const HiddenFoldersKey = () => hiddenFoldersKey();

export const TOUR_STEPS: readonly TourStep[] = [
  {
    target: null,
    placement: 'center',
    title: 'Welcome to Sessalink!',
    content: (
      <>
        <p>Let's take a quick tour to help you get started tracking and analyzing your AI coding sessions.</p>
        <p>This tour will take about 2 minutes.</p>
      </>
    ),
  },
  {
    target: 'providers-card',
    placement: 'bottom',
    title: 'Active Providers',
    content: (
      <>
        <p>Sessalink can track sessions from multiple AI coding assistants like Claude Code, GitHub Copilot, and more.</p>
        <p>Let's configure Claude Code as an example.</p>
      </>
    ),
  },
  {
    target: 'claude-code-provider',
    placement: 'right',
    title: 'Provider Configuration',
    content: <p>Click Next to view Claude Code's configuration page.</p>,
  },
  {
    target: 'home-directory',
    placement: 'bottom',
    title: 'Home Directory',
    content: (
      <>
        <p>
          Set the directory where Claude Code stores your session data. This is typically <code>~/.claude</code>.
        </p>
        <p>Tip: Press <HiddenFoldersKey /> in the folder picker to show hidden folders.</p>
      </>
    ),
  },
  {
    target: 'enable-toggle',
    placement: 'left',
    title: 'Enable Provider',
    content: <p>Toggle this on to start tracking Claude Code sessions. Sessalink will automatically watch for new sessions.</p>,
  },
  {
    target: 'file-watching',
    placement: 'top',
    title: 'File Watching',
    content: (
      <p>Once enabled, the file watcher monitors your session files in real-time. You can pause and resume watching at any time.</p>
    ),
  },
  {
    target: 'provider-logs-button',
    placement: 'bottom',
    title: 'Provider Logs',
    content: (
      <>
        <p>Each provider has a logs button where you can view detailed activity logs.</p>
        <p>Logs help troubleshoot any issues with file watching or uploads.</p>
      </>
    ),
  },
  {
    target: 'sessions-nav',
    placement: 'right',
    title: 'Sessions',
    content: <p>Click Next to view all your tracked AI coding sessions.</p>,
  },
  {
    target: null,
    placement: 'center',
    title: 'Sessions',
    content: (
      <p>View all tracked sessions here. You can filter, search, analyze metrics, and view full transcripts of your AI conversations.</p>
    ),
  },
  {
    target: 'upload-queue-nav',
    placement: 'right',
    title: 'Upload Queue',
    content: <p>Click Next to view the upload queue where you can monitor pending and failed session uploads.</p>,
  },
  {
    target: null,
    placement: 'center',
    title: 'Upload Queue',
    content: (
      <p>Here you can see pending, processing, and failed uploads. You can retry failed uploads or clear them from the queue.</p>
    ),
  },
  {
    target: 'settings-nav',
    placement: 'right',
    title: 'Settings',
    content: (
      <>
        <p>
          The Settings page is where you can manage all your application settings and access logs for the entire
          application and all providers.
        </p>
        <p>Click Next to view Settings.</p>
      </>
    ),
  },
  {
    target: 'ai-processing',
    placement: 'top',
    title: 'AI Processing Keys',
    content: (
      <>
        <p>Add your Claude or Gemini API key here to enable local AI-powered session summaries and quality scores.</p>
        <p>Keys are stored locally and used only on your machine—never sent to Sessalink servers.</p>
      </>
    ),
  },
  {
    target: 'sync-status-card',
    placement: 'bottom',
    title: 'Sync to Cloud',
    content: (
      <>
        <p>To sync your sessions to the Sessalink cloud, sign in with GitHub, Google, GitLab, or email.</p>
        <p>Once logged in, you can choose sync options on each provider page:</p>
        <ul className="list-disc pl-5">
          <li>
            <strong>Nothing:</strong> Local only
          </li>
          <li>
            <strong>Metrics Only:</strong> Privacy mode
          </li>
          <li>
            <strong>Transcript &amp; Metrics:</strong> Full sync
          </li>
        </ul>
      </>
    ),
  },
  {
    target: null,
    placement: 'center',
    title: "You're All Set!",
    content: (
      <>
        <p>You now know how to configure providers, sync sessions, and view your analytics.</p>
        <p>You can restart this tour anytime from the Settings page or by clicking the help button in the header.</p>
      </>
    ),
  },
];

/** Moves that open another page first; the new step shows once that page is there. */
const PAGE_MOVES: Record<string, string> = {
  '2:next': '/provider/claude-code',
  '7:next': '/sessions',
  '9:next': '/upload-queue',
  '11:next': '/settings',
  '12:next': '/',
  '3:back': '/',
  '8:back': '/provider/claude-code',
  '10:back': '/sessions',
  '11:back': '/upload-queue',
  '12:back': '/upload-queue',
  '13:back': '/settings',
};

export function pageForMove(fromStep: number, direction: 'next' | 'back'): string | undefined {
  return PAGE_MOVES[`${fromStep}:${direction}`];
}

import { Lightbulb, Zap, type LucideIcon } from 'lucide-react';
import { useCloseOnEscape } from '../../widgets/useCloseOnEscape';

export type ProcessingMode = 'core' | 'full';

interface Choice {
  mode: ProcessingMode;
  Icon: LucideIcon;
  accent: string;
  heading: string;
  sentence: string;
  points: string[];
}

const CHOICES: Choice[] = [
  {
    mode: 'core',
    Icon: Zap,
    accent: 'text-primary',
    heading: 'Core Metrics Only',
    sentence: 'Quickly calculate performance, usage, quality, and engagement metrics for all sessions.',
    points: ['✓ Fast processing (no delays)', '✓ No AI API costs', '✓ Re-processes ALL sessions', '✓ Updates metrics immediately'],
  },
  {
    mode: 'full',
    Icon: Lightbulb,
    accent: 'text-secondary',
    heading: 'Full Processing (Core + AI)',
    sentence: 'Calculate core metrics plus AI-generated summaries, quality assessments, and phase analysis.',
    points: [
      '✓ Complete session analysis',
      '✓ AI summaries and insights',
      '✓ Only processes unfinished sessions',
      '⚠ Slower (2s delay between requests)',
      '⚠ Uses AI API credits',
    ],
  },
];

export interface ProcessingModeDialogProps {
  isOpen: boolean;
  sessionCount: number;
  onSelectMode: (mode: ProcessingMode) => void;
  onCancel: () => void;
}

/** Asks how a bulk run should process the sessions; the caller closes it. */
export function ProcessingModeDialog({ isOpen, sessionCount, onSelectMode, onCancel }: ProcessingModeDialogProps) {
  useCloseOnEscape(isOpen, onCancel);
  if (!isOpen) return null;
  return (
    // The backdrop swallows clicks so that nothing below reacts and the dialog stays open.
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50" onClick={(event) => event.stopPropagation()}>
      <div role="dialog" aria-modal="true" aria-labelledby="processing-mode-title" className="w-full max-w-lg rounded-lg bg-base-100 p-6 text-base-content shadow-xl">
        <h2 id="processing-mode-title" className="text-lg font-semibold">
          Choose Processing Mode
        </h2>
        <p className="mt-2 text-sm">
          You are about to process {sessionCount} session{sessionCount === 1 ? '' : 's'}. Choose how you want to process them:
        </p>
        <div className="mt-4 flex flex-col gap-3">
          {CHOICES.map(({ mode, Icon, accent, heading, sentence, points }) => (
            <button
              key={mode}
              type="button"
              onClick={() => onSelectMode(mode)}
              className="flex gap-3 rounded-lg border border-base-300 p-4 text-left hover:bg-base-200"
            >
              <Icon className={`mt-1 h-6 w-6 shrink-0 ${accent}`} aria-hidden />
              <span>
                <span className="block font-semibold">{heading}</span>
                <span className="mt-1 block text-sm">{sentence}</span>
                <ul className="mt-2 text-xs">
                  {points.map((point) => (
                    <li key={point}>{point}</li>
                  ))}
                </ul>
              </span>
            </button>
          ))}
        </div>
        <div className="mt-4 flex justify-end">
          <button type="button" onClick={onCancel} className="rounded px-3 py-1 text-sm hover:bg-base-200">
            Cancel
          </button>
        </div>
      </div>
    </div>
  );
}

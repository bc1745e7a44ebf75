// One parsed message as JSON, for checking how a provider's line was classified.

import { X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { ParsedMessage } from '../../transcript/parsedSession';
import { Dialog } from '../../widgets/Dialog';

const COPIED_MS = 2000;

const TIPS: [string, string, string][] = [
  ['Check the ', 'type', ' field to understand message classification'],
  ['Verify ', 'content', ' structure matches expected format'],
  ['Look for ', 'metadata', ' to debug provider-specific issues'],
  ['Compare ', 'timestamp', ' values to identify ordering issues'],
];

export interface RawMessageDialogProps {
  open: boolean;
  onClose: () => void;
  message: ParsedMessage;
  displayType?: string;
}

export function RawMessageDialog({ open, onClose, message, displayType }: RawMessageDialogProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  if (!open) return null;
  const json = JSON.stringify(message, null, 2);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(json);
      setCopied(true);
      clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (error) {
      console.error('Failed to copy to clipboard:', error);
      alert('Failed to copy to clipboard. Please try again.');
    }
  };

  return (
    <Dialog
      open
      onClose={onClose}
      labelledBy="raw-message-title"
      className="flex h-full w-full flex-col bg-base-100 p-4 shadow-xl sm:h-auto sm:max-h-[90vh] sm:max-w-4xl sm:rounded-lg"
    >
      <div className="flex items-center gap-2">
        <h2 id="raw-message-title" className="text-lg font-semibold">
          Debug: Raw JSONL Message
        </h2>
        <button type="button" className="btn btn-sm ml-auto" onClick={() => void copy()}>
          {copied ? 'Copied!' : 'Copy'}
        </button>
        <button type="button" className="btn btn-ghost btn-sm" aria-label="Close" onClick={onClose}>
          <X size={16} />
        </button>
      </div>
      <div className="mt-2 text-xs">
        <div>
          <span className="font-semibold">Message ID:</span> <span className="font-mono">{message.id}</span>
        </div>
        {displayType && (
          <div>
            <span className="font-semibold">Display Type:</span> <span className="font-mono">{displayType}</span>
          </div>
        )}
      </div>
      <pre className="mt-3 min-h-0 flex-1 overflow-auto whitespace-pre-wrap break-words rounded bg-base-200 p-3 text-xs" data-testid="raw-message-json">
        {json}
      </pre>
      <div className="mt-3 rounded bg-info/10 p-3 text-xs">
        <div className="font-semibold">💡 Debugging Tips:</div>
        <ul className="mt-1 list-disc pl-5">
          {TIPS.map(([before, field, after]) => (
            <li key={field}>
              {before}
              <code>{field}</code>
              {after}
            </li>
          ))}
        </ul>
      </div>
    </Dialog>
  );
}

import { AlertTriangle, CheckCircle, HelpCircle, Loader2, RotateCw, XCircle } from 'lucide-react';
import { useToast } from '../../stores/toastStore';
import { wholeText, type RawText } from '../../transcript/rawText';
import { Spinner } from '../../widgets/Spinner';
import { RawView } from './RawView';
import type { TranscriptValidation, ValidationStatus } from './sessionContent';

const plural = (count: number, noun: string) => `${count} ${noun}${count === 1 ? '' : 's'}`;

export function ValidationBadge({ status, errors, warnings }: { status: ValidationStatus; errors: number; warnings: number }) {
  switch (status) {
    case 'valid':
      return <span className="badge badge-success gap-1"><CheckCircle size={12} />Valid</span>;
    case 'warnings':
      return <span className="badge badge-warning gap-1"><AlertTriangle size={12} />{plural(warnings, 'Warning')}</span>;
    case 'errors':
      return <span className="badge badge-error gap-1"><XCircle size={12} />{plural(errors, 'Error')}</span>;
    default:
      return <span className="badge badge-ghost gap-1"><HelpCircle size={12} />Not Validated</span>;
  }
}

/** The report of the page's validation of the transcript, with its "Re-validate" action. */
export function ValidationReport({ validation }: { validation: TranscriptValidation }) {
  const { status, result, validate, isValidating, error } = validation;
  if (isValidating && !result) return <Spinner />;
  if (error)
    return (
      <div className="alert alert-error mb-3 block">
        <div className="font-semibold">Validation Error</div>
        <div className="text-sm">{error}</div>
      </div>
    );
  if (!result) return null;
  const warnings = result.sessionResult?.warnings ?? [];
  return (
    <div className="mb-3 rounded-lg border border-base-300 p-3" data-testid="validation-report">
      <div className="flex items-center gap-2">
        <span className="font-semibold">Validation</span>
        <ValidationBadge status={status === 'loading' ? 'unknown' : status} errors={result.errors.length} warnings={warnings.length} />
        <button type="button" className="btn btn-ghost btn-xs ml-auto" disabled={isValidating} onClick={() => void validate()}>
          {isValidating ? <Loader2 size={12} className="animate-spin" aria-label="Validating" /> : <RotateCw size={12} />}
          Re-validate
        </button>
      </div>
      {result.errors.length > 0 && (
        <div className="mt-2">
          <div className="text-sm font-semibold text-error">{`Errors (${result.errors.length})`}</div>
          <ul className="max-h-40 overflow-y-auto text-xs">
            {result.errors.map((entry, index) => (
              <li key={index}>{`Line ${entry.line} • ${entry.message}`}</li>
            ))}
          </ul>
        </div>
      )}
      {warnings.length > 0 && (
        <div className="mt-2">
          <div className="text-sm font-semibold text-warning">{`Warnings (${warnings.length})`}</div>
          <ul className="max-h-40 overflow-y-auto text-xs">
            {warnings.map((entry, index) => (
              <li key={index}>{`Line ${entry.line ?? 0} • [${entry.code}] • ${entry.message}`}</li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

interface RawTabProps {
  validation?: TranscriptValidation;
  raw?: RawText;
  loading: boolean;
  error: string | null;
}

export function RawTab({ validation, raw, loading, error }: RawTabProps) {
  const toast = useToast();
  const copy = (whole: RawText) =>
    navigator.clipboard.writeText(wholeText(whole)).then(
      () => toast.success('Copied to clipboard!'),
      () => toast.error('Failed to copy to clipboard'),
    );
  return (
    <div className="rounded-lg bg-base-100 p-4 shadow-sm" data-testid="raw-tab">
      <div className="mb-3 flex items-center">
        <h3 className="font-semibold">Raw JSONL File Content</h3>
        {raw?.complete && <button type="button" className="btn btn-sm ml-auto" onClick={() => void copy(raw)}>Copy All</button>}
      </div>
      {loading ? (
        <Spinner />
      ) : error ? (
        <div className="alert alert-error">{`Failed to load session content: ${error}`}</div>
      ) : raw !== undefined ? (
        <>
          {validation && <ValidationReport validation={validation} />}
          <RawView raw={raw} />
        </>
      ) : (
        <div className="opacity-60">No file content available</div>
      )}
      <div className="alert alert-info mt-3 block text-sm">
        <div className="font-semibold">💡 About Raw JSONL Format:</div>
        <ul className="list-disc pl-5">
          <li>Each line is a separate JSON object representing a session event</li>
          <li>Messages are in canonical format after conversion from provider-specific formats</li>
          <li>Use this view to debug parsing issues or inspect raw session data</li>
          <li>Tip: Copy to clipboard and format with a JSON formatter for better readability</li>
        </ul>
      </div>
    </div>
  );
}

import { TriangleAlert } from 'lucide-react';
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { errorMessage } from '../lib/errorMessage';
import { command } from '../lib/native';

interface Props {
  /** What the boundary holds, as the notice names it: "This page", "The Metrics tab". */
  what: string;
  /** A change of this value draws the view again, as when the user moves to another page. */
  resetKey: unknown;
  /** Ways out besides trying again. */
  actions?: ReactNode;
  children: ReactNode;
}

interface State {
  failure: { error: unknown } | null;
}

// The log command the page has; its failure must not raise a second error.
function logRenderError(what: string, error: unknown, componentStack: string | null | undefined) {
  console.error(`${what} failed to render:`, error);
  const details = {
    path: window.location.pathname,
    message: errorMessage(error),
    stack: error instanceof Error ? (error.stack ?? null) : null,
    componentStack: componentStack ?? null,
  };
  command('log_updater_event_command', { level: 'ERROR', message: `${what} failed to render`, details }).catch(() => undefined);
}

/** A view that throws while it is drawn is replaced by what failed; the rest of the window stays. */
export class ErrorBoundary extends Component<Props, State> {
  state: State = { failure: null };

  static getDerivedStateFromError(error: unknown): State {
    return { failure: { error } };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    logRenderError(this.props.what, error, info.componentStack);
  }

  componentDidUpdate(previous: Props) {
    if (this.state.failure && previous.resetKey !== this.props.resetKey) this.setState({ failure: null });
  }

  render() {
    const { failure } = this.state;
    if (!failure) return this.props.children;
    return (
      <div role="alert" className="space-y-3 rounded border border-error bg-error/10 p-4" data-testid="view-error">
        <div className="flex items-center gap-2 font-semibold text-error">
          <TriangleAlert className="size-5" aria-hidden />
          {`${this.props.what} could not be shown`}
        </div>
        <pre className="max-h-40 overflow-auto whitespace-pre-wrap break-words text-sm">{errorMessage(failure.error)}</pre>
        <div className="flex flex-wrap gap-2">
          <button type="button" className="btn btn-sm btn-primary" onClick={() => this.setState({ failure: null })}>
            Try again
          </button>
          {this.props.actions}
        </div>
      </div>
    );
  }
}

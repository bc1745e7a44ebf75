import { Settings } from 'lucide-react';
import { useState, type FormEvent } from 'react';
import { useAuth } from '../../stores/auth';

export const DEFAULT_SERVER_URL = 'https://app.sessalink.com';

/** Starts the browser sign-in against the chosen server. */
export function SignInCard() {
  const { login, isLoggingIn } = useAuth();
  const [serverUrl, setServerUrl] = useState(DEFAULT_SERVER_URL);
  const [showServer, setShowServer] = useState(false);

  const submit = (event: FormEvent) => {
    event.preventDefault();
    // A refused sign-in shows nothing: the button simply reads "Sign In" again.
    login(serverUrl).catch((error: unknown) => console.error('Sign-in failed:', error));
  };

  return (
    <form onSubmit={submit} className="relative mx-auto max-w-md space-y-4 rounded-lg border border-base-300 bg-base-100 p-6">
      <button
        type="button"
        title="Settings"
        aria-label="Settings"
        disabled={isLoggingIn}
        onClick={() => setShowServer((shown) => !shown)}
        className="absolute top-3 right-3 rounded p-1 hover:bg-base-200 disabled:opacity-40"
      >
        <Settings className="size-4" aria-hidden />
      </button>
      <div className="flex flex-col items-center gap-2">
        <img src="/logo-32-optimized.png" alt="Sessalink" className="size-8" />
        <h3 className="text-lg font-semibold">Sessalink</h3>
        <p className="text-sm opacity-70">Sign In to Continue</p>
      </div>
      {showServer && (
        <label className="block text-sm">
          Server URL
          <input
            type="url"
            value={serverUrl}
            disabled={isLoggingIn}
            placeholder="https://app.sessalink.com"
            onChange={(event) => setServerUrl(event.target.value)}
            className="mt-1 w-full rounded border border-base-300 bg-base-100 px-3 py-2"
          />
        </label>
      )}
      <button
        type="submit"
        disabled={isLoggingIn || serverUrl.trim() === ''}
        className="flex w-full items-center justify-center gap-2 rounded bg-primary px-4 py-2 text-primary-content disabled:opacity-50"
      >
        {isLoggingIn ? (
          <>
            <span className="size-4 animate-spin rounded-full border-2 border-primary-content/40 border-t-primary-content" aria-hidden />
            Signing In...
          </>
        ) : (
          'Sign In'
        )}
      </button>
      <p className="text-center text-xs opacity-70">This will open your browser to complete the OAuth flow</p>
    </form>
  );
}

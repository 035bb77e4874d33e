// Browser mode: the sign-in (or first set-up) gate in front of the application shell.
import { useCallback, useEffect, useState, type FormEvent } from 'react';
import logoUrl from '../assets/logo.png';
import { errorText } from '../lib/format';
import { Splash } from '../splash';
import { App } from './app';
import { SIGNED_OUT_EVENT, type BrowserTransport } from './browser_transport';

type Gate = { kind: 'checking' } | { kind: 'form'; setup: boolean; error: string | null } | { kind: 'in' };

export function SignInGate({ transport }: { transport: BrowserTransport }) {
  const [gate, setGate] = useState<Gate>({ kind: 'checking' });

  const check = useCallback(async () => {
    try {
      const session = await transport.session();
      setGate(session.user ? { kind: 'in' } : { kind: 'form', setup: session.needsSetup, error: null });
    } catch (e) {
      setGate({ kind: 'form', setup: false, error: errorText(e) });
    }
  }, [transport]);

  useEffect(() => {
    void check();
    const signedOut = () => setGate((g) => (g.kind === 'in' ? { kind: 'form', setup: false, error: null } : g));
    window.addEventListener(SIGNED_OUT_EVENT, signedOut);
    return () => window.removeEventListener(SIGNED_OUT_EVENT, signedOut);
  }, [check]);

  if (gate.kind === 'checking') return <Splash mode="browser" />;
  if (gate.kind === 'in') return <App transport={transport} />;
  return <SignInForm transport={transport} setup={gate.setup} initialError={gate.error} onDone={() => setGate({ kind: 'in' })} />;
}

function SignInForm(props: { transport: BrowserTransport; setup: boolean; initialError: string | null; onDone(): void }) {
  const { transport, setup } = props;
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [remember, setRemember] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(props.initialError);

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    setBusy(true);
    setError(null);
    try {
      if (setup) await transport.setup(username, password, code);
      else await transport.login(username, password, remember);
      props.onDone();
    } catch (err) {
      setError(errorText(err));
      setBusy(false);
    }
  };

  return (
    <main className="splash sign-in">
      <img className="splash-logo" src={logoUrl} width={96} height={96} alt="Brimvale" />
      <form className="card sign-in-form" onSubmit={(e) => void submit(e)}>
        <h1 className="card-title">{setup ? 'Set up Brimvale' : 'Sign in to Brimvale'}</h1>
        <fieldset disabled={busy}>
          <label className="field">
            <span>User name</span>
            <input value={username} autoComplete="username" data-testid="sign-in-user" onChange={(e) => setUsername(e.target.value)} />
          </label>
          <label className="field">
            <span>Password</span>
            <input
              type="password"
              value={password}
              autoComplete={setup ? 'new-password' : 'current-password'}
              data-testid="sign-in-password"
              onChange={(e) => setPassword(e.target.value)}
            />
          </label>
          {setup ? (
            <label className="field">
              <span>Set-up code</span>
              <input className="mono" value={code} autoComplete="one-time-code" data-testid="sign-in-code" onChange={(e) => setCode(e.target.value)} />
            </label>
          ) : (
            <label className="check">
              <input type="checkbox" checked={remember} onChange={(e) => setRemember(e.target.checked)} />
              Stay signed in
            </label>
          )}
        </fieldset>
        {error && (
          <div className="hint hint-error" role="alert">
            {error}
          </div>
        )}
        <button type="submit" className="button button-primary button-block" disabled={busy || username.trim() === '' || password === ''} data-testid="sign-in-submit">
          {busy ? 'Working…' : setup ? 'Create account' : 'Sign in'}
        </button>
      </form>
    </main>
  );
}

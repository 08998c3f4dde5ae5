import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { colour } from '../appShell/colourPalette';
import { errorText } from '../errorText';
import { useDialogFocus, useRefocusAfter } from '../focus';
import { getSuggestedDeviceName, registerDeviceOnLaunch } from './commands';
import { registrationSucceeded } from './registration';

/** The modal "Name this device" dialog; `onSuccess` runs once the computer is registered. */
export function DeviceNameDialog({ onSuccess }: { onSuccess: () => void }) {
  const [nameInput, setNameInput] = useState('');
  const [busy, setBusy] = useState(false);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const headingId = useId();
  const fieldId = useId();
  const dialog = useDialogFocus<HTMLFormElement>(true);
  const field = useRefocusAfter<HTMLInputElement>(busy);
  // Once the user has typed or submitted, the field holds their name: a late suggestion leaves it.
  const nameIsUsers = useRef(false);

  useEffect(() => {
    let open = true;
    getSuggestedDeviceName().then(
      (suggestion) => {
        if (open && !nameIsUsers.current && typeof suggestion === 'string') setNameInput(suggestion);
      },
      () => undefined,
    );
    return () => {
      open = false;
    };
  }, []);

  const name = nameInput.trim();
  const canSubmit = !busy && name !== '';

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!canSubmit) return;
    nameIsUsers.current = true;
    field.arm();
    setBusy(true);
    setErrorMessage(null);
    try {
      await registerDeviceOnLaunch(name);
      registrationSucceeded();
      onSuccess();
    } catch (e) {
      setErrorMessage(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  return (
    <div className="overlay-backdrop" style={{ background: 'rgba(0, 0, 0, 0.5)' }}>
      <form
        ref={dialog}
        role="dialog"
        aria-modal="true"
        aria-labelledby={headingId}
        onSubmit={submit}
        style={{
          width: 420,
          maxWidth: '100%',
          padding: 24,
          borderRadius: 12,
          background: colour.white,
          color: colour.navy,
          boxShadow: '0 12px 32px rgba(0, 0, 0, 0.25)',
          display: 'flex',
          flexDirection: 'column',
          gap: 12,
        }}
      >
        <h2 id={headingId} style={{ margin: 0, fontSize: 18 }}>
          Name this device
        </h2>
        <p style={{ margin: 0, fontSize: 13, lineHeight: 1.5, color: colour.muted }}>
          Give this device a recognisable name. It will appear in your device list so you can manage syncing across your
          devices.
        </p>
        <label htmlFor={fieldId} style={{ fontSize: 13, fontWeight: 600 }}>
          Device name
        </label>
        <input
          ref={field.ref}
          id={fieldId}
          className="text-field"
          type="text"
          value={nameInput}
          disabled={busy}
          onChange={(e) => {
            nameIsUsers.current = true;
            setNameInput(e.target.value);
          }}
        />
        {errorMessage !== null && (
          <p className="notice" role="alert">
            {errorMessage}
          </p>
        )}
        <button
          type="submit"
          className="accent-button"
          disabled={!canSubmit}
          style={canSubmit ? undefined : { background: colour.teal, opacity: 0.6, cursor: 'not-allowed' }}
        >
          {busy ? 'Registering…' : 'Register device'}
        </button>
      </form>
    </div>
  );
}

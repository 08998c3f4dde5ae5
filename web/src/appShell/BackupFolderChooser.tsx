import { useState } from 'react';
import { open } from '../bridge/dialog';
import { errorText } from '../errorText';
import { useDialogFocus } from '../focus';

export interface BackupFolderChooserProps {
  defaultFolder: string;
  onConfirm: (folder: string) => void;
  /** Why the chooser opened, when the user's stored folder could not be made. */
  message?: string | null;
  /** Another dialog lies above this one: nothing of this one can be reached. */
  covered?: boolean;
  pickFolder?: () => Promise<string | null>;
}

const pickWithHost = () => open({ directory: true, multiple: false });

export function BackupFolderChooser({
  defaultFolder,
  onConfirm,
  message,
  covered = false,
  pickFolder = pickWithHost,
}: BackupFolderChooserProps) {
  const [folder, setFolder] = useState(defaultFolder);
  const [refusal, setRefusal] = useState<string | null>(null);
  const card = useDialogFocus<HTMLDivElement>(!covered);

  async function browse() {
    setRefusal(null);
    try {
      const chosen = await pickFolder();
      if (chosen) setFolder(chosen);
    } catch (error) {
      // The shown path stays as it was; the host says why it refused the chosen folder.
      setRefusal(errorText(error));
    }
  }

  return (
    <div className="overlay-backdrop chooser-backdrop" inert={covered}>
      <div ref={card} className="chooser-card" role="dialog" aria-modal="true" aria-labelledby="chooser-title">
        <h2 id="chooser-title" className="chooser-title">
          Choose your backup folder
        </h2>
        <p className="chooser-text">
          Kavlor will download your cases here. You can change this later from the Profile tab.
        </p>
        {message && (
          <p className="notice" role="alert">
            {message}
          </p>
        )}
        {refusal && (
          <p className="notice" role="alert">
            {refusal}
          </p>
        )}
        <div className="chooser-path-box">
          <span className="chooser-path">{folder}</span>
          <button type="button" className="framed-button" onClick={browse}>
            Browse…
          </button>
        </div>
        <button type="button" className="accent-button" onClick={() => onConfirm(folder)}>
          Get Started
        </button>
      </div>
    </div>
  );
}

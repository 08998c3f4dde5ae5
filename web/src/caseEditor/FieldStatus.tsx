import { errorNote, savingNote } from './styles';

/** "saving…" while the field is being saved, then its error text when it has one. */
export function FieldStatus({ saving, error }: { saving: boolean; error: string | undefined }) {
  return (
    <>
      {saving && <div style={savingNote}>saving…</div>}
      {error !== undefined && (
        <div role="alert" style={errorNote}>
          {error}
        </div>
      )}
    </>
  );
}

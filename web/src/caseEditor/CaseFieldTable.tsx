import { useId, useState, type ReactNode } from 'react';
import type { Backend } from '../backend';
import type { CaseRecord } from '../backupFormat';
import { PENDING_EDIT_LIMIT } from '../syncControl';
import { ChipList } from './ChipList';
import { FieldStatus } from './FieldStatus';
import { formatAge, formatCalendarDate, formatFee, LONG_DATE } from './format';
import { InlineField, type InlineFieldProps } from './InlineField';
import { color, emptyValue } from './styles';
import { useFieldEditor, type FieldValue } from './useFieldEditor';
import { FIELD_LABELS, textOf, type CaseFieldValues, type FieldKey } from './values';

export interface CaseFieldTableProps {
  record: CaseRecord;
  values: CaseFieldValues;
  userId: string;
  backend: Backend;
  online: boolean;
  isSyncing: boolean;
  pendingSyncCount: number;
  onSaved: (key: FieldKey, value: FieldValue) => void;
}

export const fieldsEditableFor = (online: boolean, isSyncing: boolean, pendingSyncCount: number) =>
  online && !isSyncing && pendingSyncCount < PENDING_EDIT_LIMIT;

const SEXES = ['Male', 'Female', 'Others'] as const;

const textOrNull = (v: string | null) => (v === null || v === '' ? null : v);

function Row({ label, labelId, children }: { label: string; labelId?: string; children: ReactNode }) {
  return (
    <tr style={{ borderTop: `1px solid ${color('border')}` }}>
      <th
        id={labelId}
        scope="row"
        style={{
          width: 160,
          textAlign: 'left',
          verticalAlign: 'top',
          padding: '10px 12px',
          fontSize: 12,
          fontWeight: 600,
          color: color('muted'),
        }}
      >
        {label}
      </th>
      <td style={{ padding: '10px 12px', fontSize: 13, color: color('navy') }}>{children}</td>
    </tr>
  );
}

/** A row of one inline field, its label naming the field's controls. */
function InlineRow(props: Omit<InlineFieldProps, 'labelId'>) {
  const labelId = useId();
  return (
    <Row label={FIELD_LABELS[props.fieldKey]} labelId={labelId}>
      <InlineField {...props} labelId={labelId} />
    </Row>
  );
}

const ENCRYPTED_NAME = 'Patient name is encrypted — edit in the mobile app';

function PatientCell({ name }: { name: string | null }) {
  const [tip, setTip] = useState(false);
  return (
    <span style={{ position: 'relative' }} onMouseEnter={() => setTip(true)} onMouseLeave={() => setTip(false)}>
      {textOrNull(name) === null ? <span style={emptyValue}>—</span> : name}
      <span role="img" aria-label={ENCRYPTED_NAME} style={{ opacity: 0.45, marginLeft: 6 }}>
        🔒
      </span>
      {tip && (
        <span
          role="tooltip"
          style={{
            position: 'absolute',
            top: '100%',
            left: 0,
            marginTop: 4,
            background: color('navy'),
            color: '#fff',
            fontSize: 11,
            borderRadius: 4,
            padding: '4px 8px',
            whiteSpace: 'nowrap',
            zIndex: 1,
          }}
        >
          {ENCRYPTED_NAME}
        </span>
      )}
    </span>
  );
}

export function CaseFieldTable(props: CaseFieldTableProps) {
  const { record, values, online, isSyncing, pendingSyncCount } = props;
  const editable = fieldsEditableFor(online, isSyncing, pendingSyncCount);
  const editor = useFieldEditor({ ...props, editable });
  const sexSaving = editor.saving.has('patient_sex');
  const sexDisabled = sexSaving || !online;
  const inline = { editable, editor };

  return (
    <div
      // During a run a layer covers the table: its controls leave the Tab order, but for one left open, which still commits.
      inert={isSyncing && editor.editing === null}
      style={{
        background: color('white'),
        border: `1px solid ${color('border')}`,
        borderRadius: 6,
        overflow: 'hidden',
      }}
    >
      <div
        style={{
          padding: '8px 12px',
          fontSize: 12,
          ...(online
            ? { color: color('navy'), background: color('tealLight') }
            : { color: color('alertText'), background: color('alertBg') }),
        }}
      >
        {online ? (
          'Click any field to edit'
        ) : (
          <>
            <span aria-hidden="true">⚡</span> Offline — connect to the internet to edit
          </>
        )}
      </div>
      <table style={{ width: '100%', borderCollapse: 'collapse' }}>
        <tbody>
          <Row label="Patient">
            <PatientCell name={textOf(record.patient_name)} />
          </Row>
          <Row label={FIELD_LABELS.patient_sex}>
            <div
              role="group"
              aria-label={FIELD_LABELS.patient_sex}
              style={{ display: 'flex', gap: 6, alignItems: 'center' }}
            >
              {SEXES.map((sex) => {
                const chosen = values.patient_sex === sex;
                return (
                  <button
                    key={sex}
                    type="button"
                    aria-pressed={chosen}
                    disabled={sexDisabled}
                    onClick={() => editor.chooseSex(sex)}
                    style={{
                      fontSize: 12,
                      padding: '4px 12px',
                      borderRadius: 4,
                      border: `1px solid ${color('teal')}`,
                      background: chosen ? color('teal') : 'transparent',
                      color: chosen ? '#fff' : color('teal'),
                      cursor: sexDisabled ? 'not-allowed' : 'pointer',
                      opacity: sexDisabled ? 0.45 : 1,
                    }}
                  >
                    {sex}
                  </button>
                );
              })}
            </div>
            <FieldStatus saving={sexSaving} error={editor.errors.patient_sex} />
          </Row>
          <InlineRow
            fieldKey="age_at_surgery"
            kind="number"
            shown={values.age_at_surgery === null ? null : formatAge(values.age_at_surgery)}
            {...inline}
          />
          <InlineRow
            fieldKey="case_date"
            kind="date"
            shown={textOrNull(values.case_date) === null ? null : formatCalendarDate(values.case_date!, LONG_DATE)}
            {...inline}
          />
          <InlineRow
            fieldKey="hospital_name"
            kind="text"
            suggestionSource="hospitals"
            shown={textOrNull(values.hospital_name)}
            {...inline}
          />
          <InlineRow
            fieldKey="anesthesia_type"
            kind="text"
            suggestionSource="anesthesia_types"
            shown={textOrNull(values.anesthesia_type)}
            {...inline}
          />
          <Row label={FIELD_LABELS.diagnoses}>
            <ChipList listKey="diagnoses" names={values.diagnoses} {...inline} />
          </Row>
          <Row label={FIELD_LABELS.procedures}>
            <ChipList listKey="procedures" names={values.procedures} {...inline} />
          </Row>
          <Row label={FIELD_LABELS.body_parts}>
            <ChipList listKey="body_parts" names={values.body_parts} {...inline} />
          </Row>
          <InlineRow
            fieldKey="professional_fee"
            kind="number"
            shown={values.professional_fee === null ? null : formatFee(values.professional_fee)}
            {...inline}
          />
          <InlineRow fieldKey="notes" kind="long" shown={textOrNull(values.notes)} {...inline} />
        </tbody>
      </table>
    </div>
  );
}

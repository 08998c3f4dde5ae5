// The five help articles, in the order the Help screen lists them.
import type { ReactNode } from 'react';

export interface HelpArticle {
  id: 'sync' | 'gallery' | 'case-edits' | 'revenue' | 'transfer';
  title: string;
  content: ReactNode;
}

const BACKUP_PATH_MAC = '~/Library/Application Support/com.veltrin.kavlor-desktop/backup/';
const BACKUP_PATH_WINDOWS = '%LOCALAPPDATA%\\com.veltrin.kavlor-desktop\\backup\\';

export const helpArticles: readonly HelpArticle[] = [
  {
    id: 'sync',
    title: 'Syncing your cases',
    content: (
      <>
        <p>
          Kavlor downloads your cases from the cloud to this computer. Press <strong>Sync Now</strong> on the home
          screen to fetch the latest data.
        </p>
        <h3>What sync does</h3>
        <ul>
          <li>Downloads all your cases with their details, photos and videos.</li>
          <li>Refreshes the hospital list and the revenue summary.</li>
          <li>Stores everything locally, so you can browse your cases without an internet connection.</li>
        </ul>
        <h3>Sync and editing</h3>
        <p>
          When you edit a case, the change is saved to the cloud at once. Your local copy is updated only at the next
          sync. If the same case is edited on two devices without a sync in between, the most recent save wins.
        </p>
        <p>
          <strong>Best practice:</strong> sync before you start editing, especially after using Kavlor on another
          device.
        </p>
      </>
    ),
  },
  {
    id: 'gallery',
    title: 'Case gallery',
    content: (
      <>
        <p>
          The <strong>Cases</strong> tab shows a grid of all your synced cases, each with a cover photo, the patient
          reference, the date and a summary of the procedures.
        </p>
        <h3>Browsing cases</h3>
        <ul>
          <li>Cases are sorted by operation date, newest first.</li>
          <li>Click a case card to open its detail view.</li>
          <li>Use the search bar to filter by patient name, procedure, diagnosis or hospital.</li>
        </ul>
      </>
    ),
  },
  {
    id: 'case-edits',
    title: 'Editing a case',
    content: (
      <>
        <p>
          Open a case from the gallery to view and edit it. Changes are saved as you make them; there is no separate
          Save button.
        </p>
        <h3>Editable fields</h3>
        <ul>
          <li>
            <strong>Patient name</strong>: stored encrypted and not editable on the desktop. Edit it on your phone, then
            sync.
          </li>
          <li>
            <strong>Patient sex, age</strong>
          </li>
          <li>
            <strong>Operation date</strong>
          </li>
          <li>
            <strong>Diagnoses, procedures, body parts</strong>: type a name into the <code>+ add</code> field to add it;
            typing shows matching suggestions, and a click or <code>Enter</code> adds one.
          </li>
          <li>
            <strong>Hospital</strong>: typing searches your hospital list.
          </li>
          <li>
            <strong>Anaesthesia type</strong>: select one or type your own.
          </li>
          <li>
            <strong>Notes</strong>: free text.
          </li>
        </ul>
        <h3>Photos and videos</h3>
        <p>
          Photos and videos are downloaded during sync and shown in the viewer at the top of the case. Click a thumbnail
          in the strip below it to show that one, or step through them with the arrows. Adding or removing media is done
          on your phone; the desktop only displays them.
        </p>
        <h3>Caution when editing across devices</h3>
        <p>Do not edit the same case on two devices at once, and sync before you start editing.</p>
      </>
    ),
  },
  {
    id: 'revenue',
    title: 'Revenue page',
    content: (
      <>
        <p>
          The <strong>Revenue</strong> tab gives a financial summary of your cases, month by month.
        </p>
        <h3>What is shown</h3>
        <ul>
          <li>A table with a row per month: your cases, the revenue they generated and the payments received.</li>
          <li>A breakdown by hospital for a chosen month.</li>
          <li>Month-by-month charts of cases, revenue and fee credits.</li>
        </ul>
        <h3>Filtering</h3>
        <p>
          Choose a hospital in the list at the left to see its figures alone, or <strong>All Hospitals</strong> for all
          of them together. Above the breakdown, choose the year and the month it shows; the <code>‹</code> and{' '}
          <code>›</code> buttons of each chart move to older or newer months.
        </p>
      </>
    ),
  },
  {
    id: 'transfer',
    title: 'Transferring your files',
    content: (
      <>
        <p>
          Kavlor keeps all your synced case data (details, photos and videos) in a backup folder on your Mac. You can
          copy this folder to another drive or another Mac at any time.
        </p>
        <h3>Choosing your backup folder</h3>
        <p>
          On the <strong>Profile</strong> tab, click <strong>Change</strong> beside the backup folder to choose any
          folder. Kavlor creates it if it does not exist and uses it for all later syncs.
        </p>
        <h3>Default location</h3>
        <p>On macOS the default backup folder is:</p>
        <pre>{BACKUP_PATH_MAC}</pre>
        <p>Each case is a subfolder named by its date and case title, holding:</p>
        <ul>
          <li>
            <code>case_data.json</code>: all the case details, in a readable form
          </li>
          <li>
            <code>photos/</code>
          </li>
          <li>
            <code>videos/</code>
          </li>
        </ul>
        <h3>How to open the folder in Finder</h3>
        <ol>
          <li>
            In Finder, open the <strong>Go</strong> menu and hold the <strong>Option</strong> key:{' '}
            <strong>Library</strong> appears in the menu.
          </li>
          <li>
            Open <strong>Application Support</strong>, then <strong>com.veltrin.kavlor-desktop</strong>, then{' '}
            <strong>backup</strong>.
          </li>
          <li>
            Or choose <strong>Go to Folder</strong> (⌘⇧G) and enter{' '}
            <code>~/Library/Application Support/com.veltrin.kavlor-desktop/backup</code>.
          </li>
        </ol>
        <h3>Copying to another Mac</h3>
        <ol>
          <li>
            Copy the whole <code>backup/</code> folder to a drive, or send it to the new Mac.
          </li>
          <li>Place it at the same path on the new Mac.</li>
          <li>Open Kavlor and sync: the transferred files are merged with new data from the cloud.</li>
        </ol>
        <h3>On Windows</h3>
        <p>The equivalent folder is:</p>
        <pre>{BACKUP_PATH_WINDOWS}</pre>
        <p>
          To open it, press <strong>Win + R</strong>, paste the path into the Run dialog and press{' '}
          <strong>Enter</strong>.
        </p>
      </>
    ),
  },
];

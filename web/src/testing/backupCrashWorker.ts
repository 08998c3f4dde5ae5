// One backup run in a process of its own, for the crash test:
//   node backupCrashWorker.mjs <backend url> <anon key> <e-mail> <password> <backup folder>
import { setTransport } from '../bridge';
import { runBackup } from '../backupRun';
import { signedInClient } from './backupHarness';
import { createNodeHost } from './nodeHost';

const [url, anonKey, email, password, folder] = process.argv.slice(2);
setTransport(createNodeHost(folder));
const client = await signedInClient(url, anonKey, email, password);
process.stdout.write('started\n');
await runBackup(folder, () => {}, { aborted: false }, { access: { client, url, anonKey }, now: () => new Date() });
process.stdout.write('done\n');
process.exit(0);

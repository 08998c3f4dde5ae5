// One backup run in a process of its own, for the crash tests:
//   node worker.mjs <backend url> <anon key> <e-mail> <password> <backup folder> [<options JSON>]
// Options: `host`, the Node host's name rules; `killAt`, the process kills
// itself with SIGKILL as it makes that host call (as `callCounter` counts);
// `now`, the run's clock, fixed (ISO text).
import { setTransport } from '../bridge';
import { runBackup } from '../backupRun';
import { signedInClient } from './standin';
import { callCounter } from './callCounter';
import { createNodeHost, type NodeHostOptions } from './nodeHost';

const [url, anonKey, email, password, folder, optionsText] = process.argv.slice(2);
const options = JSON.parse(optionsText ?? '{}') as {
  host?: NodeHostOptions;
  killAt?: { call: number; of?: string };
  now?: string;
};
const host = createNodeHost(folder, options.host);
if (options.killAt !== undefined) {
  const { call, of } = options.killAt;
  const counts = callCounter(of);
  const invoke = host.invoke.bind(host);
  const invokeBinary = host.invokeBinary.bind(host);
  const counted = (args: Record<string, unknown>) => {
    if (counts(args) === call) process.kill(process.pid, 'SIGKILL');
  };
  host.invoke = (command, args) => (counted(args), invoke(command, args));
  host.invokeBinary = (command, args, body) => (counted(args), invokeBinary(command, args, body));
}
setTransport(host);
const client = await signedInClient(url, anonKey, email, password);
process.stdout.write('started\n');
await runBackup(
  folder,
  () => {},
  { aborted: false },
  { access: { client, url, anonKey }, now: () => (options.now ? new Date(options.now) : new Date()) },
);
process.stdout.write('done\n');
process.exit(0);

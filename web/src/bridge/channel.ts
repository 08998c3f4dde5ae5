// Host-to-page events: the page passes a channel with a command; the host
// posts messages to it by id. The native transport delivers them through
// window.__kavlorChannel(id, message).

type Listener = (message: never) => void;
const channels = new Map<number, Listener>();
let nextId = 1;

export class Channel<T> {
  readonly id: number;
  constructor(onMessage: (message: T) => void) {
    this.id = nextId++;
    channels.set(this.id, onMessage);
  }
  close(): void {
    channels.delete(this.id);
  }
  toJSON(): { __channel: number } {
    return { __channel: this.id };
  }
}

/** Delivers one host message to its channel; unknown ids are ignored. */
export function deliverChannelMessage(id: number, message: unknown): void {
  channels.get(id)?.(message as never);
}

// Test support: a fetch whose requests can be held back until the test releases them.

export interface HeldFetch {
  fetch: typeof fetch;
  /** Holds the requests of this method whose URL contains `urlPart` until released. */
  hold: (method: string, urlPart: string) => () => void;
}

export function createHeldFetch(): HeldFetch {
  const holds: { method: string; urlPart: string; gate: Promise<void> }[] = [];
  const heldFetch: typeof fetch = async (input, init) => {
    const url = input instanceof Request ? input.url : String(input);
    const method = init?.method ?? (input instanceof Request ? input.method : 'GET');
    const held = holds.find((h) => h.method === method && url.includes(h.urlPart));
    if (held) await held.gate;
    return fetch(input, init);
  };
  const hold = (method: string, urlPart: string) => {
    let release!: () => void;
    const entry = { method, urlPart, gate: new Promise<void>((r) => (release = r)) };
    holds.push(entry);
    return () => {
      holds.splice(holds.indexOf(entry), 1);
      release();
    };
  };
  return { fetch: heldFetch, hold };
}

// The ordered request log: one entry per request to either server, in arrival order.
// Entry: { seq, server, method, path, query (URLSearchParams), search, headers (lower-case names),
// rawHeaders (names and values as sent, in order), body (parsed JSON, text, or null), rawBody (the
// body text as sent), route, connection (number of the server's connection it came on, in accept
// order, from 1), at (arrival, performance.now()), status (once answered), doneAt (when the answer
// was sent or the connection closed) }.

export class RequestLog extends Array {
  static get [Symbol.species]() {
    return Array;
  }

  #lastSeq = 0;

  record(entry) {
    this.#lastSeq += 1;
    const full = { seq: this.#lastSeq, status: null, ...entry };
    this.push(full);
    return full;
  }

  clear() {
    this.length = 0;
  }

  // Entries whose route is `route` (see faults), optionally of one method.
  forRoute(route, method) {
    return this.filter((e) => e.route === route && (method === undefined || e.method === method));
  }
}

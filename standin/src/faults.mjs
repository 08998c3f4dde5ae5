// Fault switches per route. A route is named "<service>:<name>": "auth:token", "auth:user",
// "auth:logout", "rest:<table>", "rpc:<procedure>", "functions:<name>", "storage:<object key>";
// "rest:*" (any name of a service) and "*" (everything) match more.
//
// A fault: { status, body } answers that status (body: JSON value or text) instead of the route;
// { delayMs } waits first; { reset: true | bytes } sends the head and that many body bytes (half by
// default), then cuts the connection; { jitterMs } waits a random time up to that long, so answers
// come back in another order than their requests; { bytesPerSecond } sends the body at that pace
// (a tenth of it every 100 ms); { malformedJson: true } sends a cut-off JSON
// body with the route's status; { noCors: true } leaves out the CORS headers (preflights too);
// { offline: true } drops the connection without an answer. Options: { method } limits it to one method,
// { times } to that many requests.

export function createFaults() {
  let entries = [];

  function matches(entry, route, method) {
    if (entry.method && entry.method.toUpperCase() !== method) return false;
    if (entry.route === '*' || entry.route === route) return true;
    if (entry.route.endsWith(':*')) return route.startsWith(entry.route.slice(0, -1));
    return false;
  }

  return {
    set(route, fault) {
      entries = entries.filter((e) => !(e.route === route && (e.method ?? null) === (fault.method ?? null)));
      entries.push({ ...fault, route, remaining: fault.times ?? Infinity });
    },
    clear(route) {
      entries = route === undefined ? [] : entries.filter((e) => e.route !== route);
    },
    list: () => entries.map(({ remaining: _remaining, ...e }) => e),
    // The fault for one request (merged when several match), consuming one use of each.
    take(route, method, { preflight = false } = {}) {
      const hits = entries.filter((e) => matches(e, route, method) && e.remaining > 0);
      if (hits.length === 0) return null;
      const merged = {};
      for (const hit of hits) {
        if (preflight && !hit.noCors && !hit.offline) continue;
        Object.assign(merged, hit);
        hit.remaining -= 1;
      }
      entries = entries.filter((e) => e.remaining > 0);
      return Object.keys(merged).length ? merged : null;
    },
  };
}

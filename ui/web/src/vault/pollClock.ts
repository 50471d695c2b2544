/**
 * The one timer behind every poll of a page. Each poll is due on a grid of
 * its own interval counted from one origin, so polls whose intervals divide
 * each other (2, 5, 10, 30 s) come due at the same instants, and all that are
 * due run in the same wake-up: a page with several polls wakes once per
 * round, not once per poll. The grid is on the page's monotonic clock
 * (performance.now), which a change of the wall clock (set by hand, stepped by
 * NTP, a resumed machine) leaves alone: a clock set back an hour stops no
 * poll for that hour.
 */
interface Entry {
  interval: number;
  due: number;
  run: () => void;
}

const entries = new Set<Entry>();
let timer: ReturnType<typeof setTimeout> | null = null;
let timerAt = Infinity;

// A timer may fire a little early or late; a poll this close to its time
// runs with the round at hand rather than waking the page again for it.
const SLACK_MS = 50;

/** The first instant on `interval`'s grid at least half an interval after `now`. */
function nextDue(interval: number, now: number): number {
  const due = (Math.floor(now / interval) + 1) * interval;
  return due - now < interval / 2 ? due + interval : due;
}

function arm(): void {
  let soonest = Infinity;
  for (const e of entries) soonest = Math.min(soonest, e.due);
  if (soonest === timerAt) return;
  if (timer !== null) clearTimeout(timer);
  timer = null;
  timerAt = soonest;
  if (soonest !== Infinity) timer = setTimeout(fire, Math.max(0, soonest - performance.now()));
}

function fire(): void {
  timer = null;
  timerAt = Infinity;
  const now = performance.now();
  const due = [...entries].filter((e) => e.due <= now + SLACK_MS);
  for (const e of due) e.due = nextDue(e.interval, now);
  arm();
  for (const e of due) {
    // Stopped by an earlier poll of this round.
    if (entries.has(e)) e.run();
  }
}

/**
 * Calls `run` at every `interval` ms: the first time a whole interval from
 * now, then on the shared grid (each call between half an interval and one
 * and a half after the one before); answers the function that stops it.
 */
export function every(interval: number, run: () => void): () => void {
  const e: Entry = { interval, due: performance.now() + interval, run };
  entries.add(e);
  arm();
  return () => {
    entries.delete(e);
    arm();
  };
}

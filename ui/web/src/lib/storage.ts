// Local storage, shared by every window of the application. Reading or writing
// may fail (storage disabled or full); a failure reads as absent and a failed
// write is ignored.

export function readStored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Ignored: the value still applies to this window.
  }
}

export function unstore(key: string): void {
  try {
    localStorage.removeItem(key);
  } catch {
    // Ignored.
  }
}

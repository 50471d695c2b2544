// The page's tooltips. The engine's own (from `title` attributes, which the
// shell keeps from showing) would stay on screen after a click, keep the text
// they had when they opened and reach past the window's edge. The page draws
// them itself: after a short rest on an element with a title, one tip shows
// the title as it is then, inside the window, and goes on any press, key,
// wheel or scroll.

export const TIP_DELAY_MS = 600;
const MARGIN = 6; // from the window's edges
const GAP = 6; // between the element and its tip

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * Where a tip of `size` goes for an element at `anchor` in a window of
 * `view`: below the element and centred on it (above it first when `above`),
 * on the other side when there is no room on the first, beside it when there
 * is room on neither, and always inside the window. It never covers the
 * element unless the window has no room for it anywhere else.
 */
export function placeTip(anchor: Box, size: { width: number; height: number }, view: { width: number; height: number }, above = false): { left: number; top: number } {
  const width = Math.min(size.width, view.width - 2 * MARGIN);
  const within = (v: number, room: number) => Math.max(MARGIN, Math.min(v, room));
  const centred = within(anchor.left + anchor.width / 2 - width / 2, view.width - MARGIN - width);
  const below = anchor.top + anchor.height + GAP;
  const overhead = anchor.top - GAP - size.height;
  const fitsBelow = below + size.height <= view.height - MARGIN;
  const fitsAbove = overhead >= MARGIN;
  const at = (left: number, top: number) => ({ left: Math.round(left), top: Math.round(top) });
  if (above ? fitsAbove : fitsBelow) return at(centred, above ? overhead : below);
  if (above ? fitsBelow : fitsAbove) return at(centred, above ? below : overhead);
  const level = within(anchor.top + anchor.height / 2 - size.height / 2, view.height - MARGIN - size.height);
  if (anchor.left + anchor.width + GAP + width <= view.width - MARGIN) return at(anchor.left + anchor.width + GAP, level);
  if (anchor.left - GAP - width >= MARGIN) return at(anchor.left - GAP - width, level);
  return at(centred, within(below, view.height - MARGIN - size.height));
}

/** Starts the page's tooltips for `doc`; the returned function stops them. */
export function installTooltips(doc: Document = document): () => void {
  const win = doc.defaultView ?? window;
  let owner: HTMLElement | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let tip: HTMLDivElement | null = null;

  const hide = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    tip?.remove();
    tip = null;
  };
  const release = () => {
    hide();
    owner = null;
  };
  const show = () => {
    timer = null;
    const text = owner?.isConnected ? owner.getAttribute("title") ?? "" : "";
    if (!owner || text.trim() === "") return;
    const el = doc.createElement("div");
    el.className = "page-tip";
    el.setAttribute("role", "tooltip");
    el.textContent = text;
    // Inside an open dialog the tip must be in the dialog's layer to be seen.
    (owner.closest("dialog[open]") ?? doc.body).append(el);
    const r = owner.getBoundingClientRect();
    // Controls whose tips would cover what they act on ask for them above.
    const above = owner.closest("[data-tips-above]") !== null;
    const at = placeTip({ left: r.left, top: r.top, width: r.width, height: r.height },
      { width: el.offsetWidth, height: el.offsetHeight }, { width: win.innerWidth, height: win.innerHeight }, above);
    el.style.left = `${at.left}px`;
    el.style.top = `${at.top}px`;
    tip = el;
  };

  const onOver = (e: Event) => {
    const target = e.target instanceof Element ? e.target : null;
    const next = target?.closest<HTMLElement>("[title]") ?? null;
    if (next === owner || next === null) return;
    release();
    owner = next;
    timer = setTimeout(show, TIP_DELAY_MS);
  };
  const onOut = (e: Event) => {
    if (!owner) return;
    const to = (e as MouseEvent).relatedTarget;
    if (to instanceof Node && owner.contains(to)) return;
    release();
  };

  const opts = { capture: true, passive: true } as const;
  const gone = ["mousedown", "keydown", "wheel", "scroll"] as const;
  doc.addEventListener("mouseover", onOver, opts);
  doc.addEventListener("mouseout", onOut, opts);
  for (const type of gone) doc.addEventListener(type, hide, opts);
  win.addEventListener("blur", release);
  return () => {
    release();
    doc.removeEventListener("mouseover", onOver, opts);
    doc.removeEventListener("mouseout", onOut, opts);
    for (const type of gone) doc.removeEventListener(type, hide, opts);
    win.removeEventListener("blur", release);
  };
}

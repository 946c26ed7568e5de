// The first view's markup, rendered at build time for every language and
// theme choice, as the start-up script carries it: one view in full and each
// other one as the few edits that turn it into that view (they differ only
// in their texts and the theme button's icon).

/** A change to the full view: at offset `at`, `remove` characters give way
 * to `insert`. Edits come in ascending order and do not overlap. */
export type Edit = [at: number, remove: number, insert: string];

export interface FirstViews {
  /** The key of the view held in full. */
  baseKey: string;
  base: string;
  /** Every other view, as edits of the full one. */
  edits: Record<string, Edit[]>;
}

/** The key of the view for a language and a theme choice. */
export function viewKey(language: string, theme: string): string {
  return `${language}/${theme}`;
}

/** The markup of the view `key`, or null when there is none. */
export function viewFor(views: FirstViews, key: string): string | null {
  if (key === views.baseKey) return views.base;
  const edits = views.edits[key];
  if (!edits) return null;
  let out = "";
  let at = 0;
  for (const [start, remove, insert] of edits) {
    out += views.base.slice(at, start) + insert;
    at = start + remove;
  }
  return out + views.base.slice(at);
}

// Markup split where texts, attribute values and tags begin and end, so that
// a changed text is one edit of its own.
function tokens(html: string): string[] {
  return html.split(/([<>"\s])/).filter((t) => t !== "");
}

/** The edits that turn `base` into `view` (Myers' shortest edit script over
 * the markup's tokens). */
export function diffView(base: string, view: string): Edit[] {
  const a = tokens(base);
  const b = tokens(view);
  const n = a.length;
  const m = b.length;
  const max = n + m;
  const offset = max + 1;
  const v = new Int32Array(2 * max + 3);
  // The furthest reach on each diagonal before each round.
  const trace: Int32Array[] = [];
  let done = false;
  for (let d = 0; d <= max && !done; d++) {
    trace.push(v.slice());
    for (let k = -d; k <= d; k += 2) {
      let x = k === -d || (k !== d && v[offset + k - 1] < v[offset + k + 1]) ? v[offset + k + 1] : v[offset + k - 1] + 1;
      let y = x - k;
      while (x < n && y < m && a[x] === b[y]) {
        x++;
        y++;
      }
      v[offset + k] = x;
      if (x >= n && y >= m) {
        done = true;
        break;
      }
    }
  }
  // Walk back from the end: each step is a kept token, a removal or an insertion.
  type Step = { kind: "keep" | "remove" | "insert"; token: string };
  const steps: Step[] = [];
  let x = n;
  let y = m;
  for (let d = trace.length - 1; d >= 0 && (x > 0 || y > 0); d--) {
    const prev = trace[d];
    const k = x - y;
    const down = k === -d || (k !== d && prev[offset + k - 1] < prev[offset + k + 1]);
    const prevK = down ? k + 1 : k - 1;
    const prevX = prev[offset + prevK];
    const prevY = prevX - prevK;
    while (x > prevX && y > prevY) {
      steps.push({ kind: "keep", token: a[--x] });
      y--;
    }
    if (d > 0) {
      if (down) steps.push({ kind: "insert", token: b[--y] });
      else steps.push({ kind: "remove", token: a[--x] });
    }
  }
  steps.reverse();
  const edits: Edit[] = [];
  let at = 0;
  let open: Edit | null = null;
  for (const s of steps) {
    if (s.kind === "keep") {
      open = null;
      at += s.token.length;
      continue;
    }
    if (!open) {
      open = [at, 0, ""];
      edits.push(open);
    }
    if (s.kind === "remove") {
      open[1] += s.token.length;
      at += s.token.length;
    } else {
      open[2] += s.token;
    }
  }
  return edits;
}

/** The views table for the rendered views; `baseKey` is held in full. */
export function packViews(views: Map<string, string>, baseKey: string): FirstViews {
  const base = views.get(baseKey);
  if (base === undefined) throw new Error(`no view ${baseKey}`);
  const edits: Record<string, Edit[]> = {};
  for (const [key, view] of views) if (key !== baseKey) edits[key] = diffView(base, view);
  return { baseKey, base, edits };
}

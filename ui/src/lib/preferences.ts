/** The user's choices kept between starts, in the page's own storage of its
 * origin (localStorage of app://localhost). A storage that cannot be read or
 * written (turned off, full) counts as nothing chosen: the choice then lasts
 * until the window closes. */

export const LANGUAGE_KEY = "kestrel.language";
export const THEME_KEY = "kestrel.theme";

function storage(): Storage | null {
  try {
    return typeof window === "undefined" ? null : window.localStorage;
  } catch {
    return null;
  }
}

/** The stored choice under `key` when it is one of `allowed`, else null
 * (nothing stored, a value from another version, or no storage). */
export function readChoice<T extends string>(key: string, allowed: readonly T[]): T | null {
  try {
    const value = storage()?.getItem(key) ?? null;
    return value !== null && (allowed as readonly string[]).includes(value) ? (value as T) : null;
  } catch {
    return null;
  }
}

/** Keeps `value` under `key`; a storage that refuses it is ignored. */
export function rememberChoice(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // Not kept: the choice holds for this run only.
  }
}

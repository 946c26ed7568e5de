import { KEYRING_MISSING, KEYRING_PROMPT_DISMISSED } from "@/bridge/texts";
import type { TranslationKey } from "@/i18n/locales/en";

/**
 * The credential store's failures the page explains in the user's language,
 * told apart by the fixed beginning of the engine's error text. Any other
 * error is shown as the engine gave it.
 */
const KEYRING_ERRORS: ReadonlyArray<[prefix: string, key: TranslationKey]> = [
  [KEYRING_MISSING, "keyringMissing"],
  [KEYRING_PROMPT_DISMISSED, "keyringPromptDismissed"],
];

/** The message key for a keyring failure, or null for any other error. */
export function keyringProblem(error: string): TranslationKey | null {
  for (const [prefix, key] of KEYRING_ERRORS) if (error.startsWith(prefix)) return key;
  return null;
}

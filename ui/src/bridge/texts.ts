// Texts the host writes that the page recognises: a reply's errInfo and the
// credential store's error texts. They are the host's own words, compared
// exactly (a whole text) or by their fixed beginning (a prefix, followed by
// the details); the page shows them in the user's language instead.

/** errInfo, whole: the user stopped the reply. */
export const STOPPED = "stopped";
/** errInfo, whole: a stored reply whose program ended while it streamed. */
export const UNFINISHED = "unfinished";
/** errInfo prefix of a failed reply that is whole but could not be stored. */
export const NOT_SAVED = "not saved: ";
/** errInfo prefix of a reply the model cut short (the finish reason follows). */
export const REPLY_ENDED = "reply ended: ";
/** errInfo prefix: generated images of the history that stayed out of the
 * request (past the API's inline limit); their count follows. */
export const IMAGES_LEFT_OUT = "older images left out of the request: ";

/** Error prefix: the Secret Service that holds the API key cannot be reached. */
export const KEYRING_MISSING = "the Secret Service is not reachable";
/** Error prefix: the keyring's unlock prompt was dismissed. */
export const KEYRING_PROMPT_DISMISSED = "the keyring stayed locked: the unlock prompt was dismissed";

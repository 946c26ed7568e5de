declare module "virtual:kestrel-markdown" {
  /** Fetches and parses the deferred Markdown code (once); runs nothing. */
  export function fetchStack(): Promise<void>;
  /** Runs the deferred code once it has been fetched and returns its exports;
   * undefined before that. */
  export function load(): unknown;
  /** fetchStack(), then load(). */
  export function ready(): Promise<unknown>;
}

declare module "virtual:kestrel-markdown" {
  /** Evaluates the deferred Markdown code once and returns its exports. */
  export function load(): unknown;
}

declare module "commonmark-spec" {
  /** One example of CommonMark's example suite: its Markdown and the
   * HTML a conforming renderer makes of it. */
  export interface Example {
    markdown: string;
    html: string;
    section: string;
    number: number;
  }
  export const tests: Example[];
  export const text: string;
}

declare module "*.txt?raw" {
  /** The file's text, as Vite's `?raw` import gives it. */
  const text: string;
  export default text;
}

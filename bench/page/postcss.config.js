import { fileURLToPath, URL } from "node:url";
import tailwind from "tailwindcss";
import autoprefixer from "autoprefixer";
import base from "../../ui/tailwind.config.js";
import blockquoteQuotesByChild from "../../ui/postcss-quotes.js";
import proseWithoutEscape from "../../ui/postcss-prose-escape.js";

// The page's Tailwind setup, scanning the page's sources and these.
const ui = fileURLToPath(new URL("../../ui", import.meta.url));
const here = fileURLToPath(new URL(".", import.meta.url));
export default {
  plugins: [
    tailwind({ ...base, content: [`${ui}/index.html`, `${ui}/src/**/*.{ts,tsx}`, `${here}/src/**/*.{ts,tsx}`] }),
    autoprefixer(),
    blockquoteQuotesByChild(),
    proseWithoutEscape(),
  ],
};

import tailwindcss from "tailwindcss";
import autoprefixer from "autoprefixer";
import blockquoteQuotesByChild from "./postcss-quotes.js";
import proseWithoutEscape from "./postcss-prose-escape.js";

export default {
  plugins: [tailwindcss(), autoprefixer(), blockquoteQuotesByChild(), proseWithoutEscape()],
};

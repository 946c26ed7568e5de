import tailwindcss from "tailwindcss";
import autoprefixer from "autoprefixer";
import blockquoteQuotesByChild from "./postcss-quotes.js";

export default {
  plugins: [tailwindcss(), autoprefixer(), blockquoteQuotesByChild()],
};

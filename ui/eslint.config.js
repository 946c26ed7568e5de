// The page's lint rules: ESLint's and typescript-eslint's recommended sets
// and the rules of hooks. Formatting is Prettier's (npm run format). The
// same rules hold for the page benchmarks (bench/page) and the runtime the
// shell injects before the page (src/shell/bridge-runtime.js): npm run lint
// reaches them from the repository's root with this file as its config.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  {
    files: ["**/*.{ts,tsx,js,mjs}"],
    extends: [js.configs.recommended, ...tseslint.configs.recommended],
    plugins: { "react-hooks": reactHooks },
    languageOptions: { ecmaVersion: 2022, globals: { ...globals.browser, ...globals.node } },
    rules: {
      ...reactHooks.configs.recommended.rules,
      "@typescript-eslint/no-unused-vars": ["error", { argsIgnorePattern: "^_", varsIgnorePattern: "^_" }],
    },
  },
  {
    // A classic script run before any of the page's own; the shell puts JSON
    // literals in place of its four placeholders.
    files: ["**/bridge-runtime.js"],
    languageOptions: {
      sourceType: "script",
      globals: {
        __KESTREL_TOKEN__: "readonly",
        __KESTREL_HANDLER__: "readonly",
        __KESTREL_METHODS__: "readonly",
        __KESTREL_OPERATIONS__: "readonly",
      },
    },
  },
);

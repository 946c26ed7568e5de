import { Prism } from "./prism";
import "prismjs/components/prism-bash";
import "prismjs/components/prism-java";
import "prismjs/components/prism-scala";
import "prismjs/components/prism-groovy";
import "prismjs/components/prism-csharp";
import "prismjs/components/prism-dart";
import "prismjs/components/prism-ruby";
import "prismjs/components/prism-markup-templating";
import "prismjs/components/prism-php";
import "prismjs/components/prism-powershell";
import "prismjs/components/prism-batch";
import "prismjs/components/prism-docker";
import "prismjs/components/prism-toml";
import "prismjs/components/prism-ini";
import "prismjs/components/prism-lua";
import "prismjs/components/prism-perl";
import "prismjs/components/prism-diff";
import "prismjs/components/prism-haskell";
import "prismjs/components/prism-r";
import "prismjs/components/prism-latex";
import "prismjs/components/prism-makefile";
import "prismjs/components/prism-scss";
import "prismjs/components/prism-elixir";
import "prismjs/components/prism-erlang";
import "prismjs/components/prism-cmake";
import "prismjs/components/prism-nginx";
import "prismjs/components/prism-protobuf";

/** The grammar name to use for a fenced block's language, or "" when the
 * highlighter does not know it (the code is then drawn plain). */
export function knownLanguage(name: string): string {
  if (!name) return "";
  if (Prism.languages[name]) return name;
  const lower = name.toLowerCase();
  return Prism.languages[lower] ? lower : "";
}

export { Prism };

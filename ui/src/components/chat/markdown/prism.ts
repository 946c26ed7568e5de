// Prism with the grammars the page highlights: those bundled with
// prism-react-renderer plus a set of common ones loaded onto the same
// instance (the grammar files register themselves on the global Prism).
import { Prism } from "prism-react-renderer";

(globalThis as unknown as { Prism: typeof Prism }).Prism = Prism;

export { Prism };

import { runtime } from "@/bridge/bridge";

/** Maximises the window, or restores it when it is maximised (the shell is
 * asked which it is). */
export function toggleMaximise(): void {
  runtime.WindowIsMaximised().then(
    (maximised) => (maximised ? runtime.WindowUnmaximise() : runtime.WindowMaximise()),
    () => {},
  );
}

/** What a key does on a sidebar row: Enter and Space open it; the menu key
 * and Shift+F10 open its menu, as a right-click does. */
export function rowKey(e: { key: string; shiftKey?: boolean }): "open" | "menu" | null {
  if (e.key === "Enter" || e.key === " ") return "open";
  if (e.key === "ContextMenu" || (e.key === "F10" && e.shiftKey)) return "menu";
  return null;
}

import { runtime } from "@/bridge/bridge";

/** The host's clipboard, read by the settings fields' macOS paste shortcut. */
export const readHostClipboard = () => runtime.ClipboardGetText();

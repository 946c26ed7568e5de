import type { AppApi, GeminiClientApi, RequestSettings, RuntimeApi, Session } from "@/bridge/types";
import { DEFAULT_MODEL, type HeldSettings, type SavedSettings } from "@/features/settings/settingsForm";
import { emitPageEvent } from "@/lib/pageEvents";

/** The chat panel operations `PageShell` drives. */
export interface ChatOps {
  setModel(name: string): void;
  setModels(names: string[]): void;
  setModelIfNotModelSelected(name: string): void;
  setSessionPrompt(text?: string): void;
  createNewSession(): void;
  loadHistorySession(uuid: string): void;
}

/** The sidebar operations `PageShell` drives. */
export interface SidebarOps {
  hideOrShow(): void;
  updateSessions(sessions: Session[]): void;
  setSessionID(uuid: string): void;
  readonly sessionID: string;
}

export interface SettingsOps {
  /** Opens the sheet; `startError` is why the stored settings could not be read. */
  open(startError?: string): void;
}

export const FALLBACK_INSTRUCTION = "you are a helpful assistant";
export const SHOW_DELAY_MS = 300;
export const SHOW_DELAY_AFTER_FAILURE_MS = 3300;

/**
 * Everything the page's flows touch. Children are reached through getters
 * that answer null while the child is not mounted; such calls are skipped.
 */
export interface PageDeps {
  client: GeminiClientApi;
  app: KeyringProbe;
  runtime: RuntimeApi;
  /** The platform name the shell reports, asked once per page ("darwin" on macOS). */
  platform(): Promise<string>;
  chat(): ChatOps | null;
  sidebar(): SidebarOps | null;
  settings(): SettingsOps | null;
  conf(): HeldSettings | null;
  setConf(conf: HeldSettings): void;
  setFirstStart(on: boolean): void;
  setMac(on: boolean): void;
  later(fn: () => void, ms: number): void;
}

const ignore = () => {};

/** The host's keyring question, asked at a first start. */
export type KeyringProbe = Pick<AppApi, "ProbeKeyring">;

/** What the engine's part of start-up came to. */
export type EngineStart =
  /** Asking whether settings are stored failed. */
  | { kind: "unknown" }
  /** No settings are stored; `keyringError` is why the keyring cannot take a key, if it cannot. */
  | { kind: "none"; keyringError?: string }
  /** Settings are stored but reading them failed, with the error text. */
  | { kind: "unreadable"; error: string }
  /** The stored settings, and whether the engine started from them. */
  | { kind: "read"; conf: HeldSettings; ready: boolean };

/**
 * The engine's part of start-up: whether settings are stored, and if so
 * reading them and initialising the engine from them. With none stored, the
 * host is asked whether the keyring can be reached, so that a first start
 * on a desktop without one says so before the user types a key. It touches
 * nothing but the engine and the host, so the page starts it as soon as its
 * script runs and the calls run while the first view is being drawn;
 * `startUp` takes the outcome from there. `sent` hears when `GetSavedConfig`
 * and `Init` are on their way (the calls that take the host longest), for
 * work to do meanwhile. Never rejects.
 */
export async function startEngine(
  client: GeminiClientApi,
  app: KeyringProbe,
  sent?: (call: "GetSavedConfig" | "Init") => void,
): Promise<EngineStart> {
  let has: boolean;
  try {
    has = await client.HasSavedConfig();
  } catch {
    return { kind: "unknown" };
  }
  if (!has) {
    try {
      await app.ProbeKeyring();
    } catch (err) {
      return { kind: "none", keyringError: errorText(err) };
    }
    return { kind: "none" };
  }
  let conf: HeldSettings;
  try {
    const reading = client.GetSavedConfig();
    sent?.("GetSavedConfig");
    conf = await reading;
  } catch (err) {
    return { kind: "unreadable", error: errorText(err) };
  }
  try {
    const init = client.Init();
    sent?.("Init");
    await init;
  } catch {
    return { kind: "read", conf, ready: false };
  }
  return { kind: "read", conf, ready: true };
}

/**
 * Start-up: ask the platform, then bring the engine up from stored settings
 * (`engine`, when the page already began that; otherwise begun here), or open
 * the settings sheet. The window, created hidden, is shown in every branch:
 * at once on success, after 300 ms when settings are missing or the question
 * fails, after 3300 ms when reading them or initialising fails.
 * `windowShown`: the start-up script already showed the window on success
 * (with the first view's markup in place), so it is not shown again.
 */
export function startUp(d: PageDeps, engine?: Promise<EngineStart>, windowShown = false): Promise<void> {
  d.platform().then((p) => d.setMac(p === "darwin"), ignore);

  const showLater = (ms: number) => d.later(() => d.runtime.WindowShow(), ms);

  return (engine ?? startEngine(d.client, d.app)).then((start) => {
    if (start.kind === "none") d.setFirstStart(true);
    if (start.kind === "read") d.setConf(start.conf);
    if (start.kind !== "read" || !start.ready) {
      if (start.kind === "unreadable") d.settings()?.open(start.error);
      else if (start.kind === "none" && start.keyringError !== undefined) d.settings()?.open(start.keyringError);
      else d.settings()?.open();
      showLater(start.kind === "none" || start.kind === "unknown" ? SHOW_DELAY_MS : SHOW_DELAY_AFTER_FAILURE_MS);
      return;
    }
    const conf = start.conf;
    d.chat()?.setModel(conf.defaultModel);
    d.chat()?.setSessionPrompt(conf.systemInstruction);
    d.client.ListModels(conf.apikey).then((models) => d.chat()?.setModels(models), ignore);
    if (!windowShown) d.runtime.WindowShow();
  });
}

/** The text of a rejected bound call (the bridge rejects with a plain string). */
export function errorText(err: unknown): string {
  if (typeof err === "string") return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/**
 * The settings sheet saved: store, re-initialise, then refresh the model
 * list. A failure at any step stops there and changes nothing further.
 * `stored` hears at once whether storing worked: null, or the error text
 * (the sheet stays open with the edits and shows it).
 */
export async function saveSettings(
  d: PageDeps,
  config: SavedSettings,
  stored: (error: string | null) => void = ignore,
  requestSettings?: RequestSettings,
): Promise<void> {
  try {
    // A field without a number travels as JSON null; the engine reads it as 0.
    await d.client.SaveOrUpdateConfig(config as unknown as Parameters<GeminiClientApi["SaveOrUpdateConfig"]>[0]);
    // Beside the config: its sampling switches and the storage setting,
    // read by the ReInit below.
    if (requestSettings) await d.client.SaveRequestSettings(requestSettings);
  } catch (err) {
    stored(errorText(err));
    return;
  }
  stored(null);
  d.setConf(config);
  d.setFirstStart(false);
  try {
    await d.client.ReInit();
  } catch {
    return;
  }
  try {
    const models = await d.client.ListModels(config.apikey);
    d.chat()?.setModels(models);
    d.chat()?.setModelIfNotModelSelected(config.defaultModel);
  } catch {
    // The model list stays as it was.
  }
}

/**
 * The user left `from`, a model the API no longer serves, for the default
 * model. When the stored default names `from` it becomes the default model
 * too; the other settings stay as they are. A failure changes nothing.
 */
export async function storeDefaultModelChoice(d: PageDeps, from: string): Promise<void> {
  const conf = d.conf();
  if (!conf || conf.defaultModel !== from) return;
  const updated = { ...conf, defaultModel: DEFAULT_MODEL, lastModified: Date.now() };
  try {
    await d.client.SaveOrUpdateConfig(updated as unknown as Parameters<GeminiClientApi["SaveOrUpdateConfig"]>[0]);
  } catch {
    return;
  }
  d.setConf(updated);
}

/** The new-session button. */
export async function newSession(d: PageDeps): Promise<void> {
  try {
    await d.client.CreateNewSession();
  } catch {
    return;
  }
  const conf = d.conf();
  d.chat()?.createNewSession();
  d.sidebar()?.setSessionID("");
  d.chat()?.setSessionPrompt(conf ? conf.systemInstruction : "");
  const instruction = conf?.systemInstruction ? conf.systemInstruction : FALLBACK_INSTRUCTION;
  d.client.SetSessionInstruction(instruction, false).catch(ignore);
}

/** A session row was clicked: load it and show its instruction. */
export function selectSession(d: PageDeps, uuid: string, instruction: string): void {
  d.chat()?.loadHistorySession(uuid);
  const shown = instruction ? instruction : (d.conf()?.systemInstruction ?? "");
  d.chat()?.setSessionPrompt(shown);
  emitPageEvent("msgbox-scroll-to-bottom");
}

/**
 * A message found by the search was chosen: its session opens (no scroll to
 * the bottom) and the message list scrolls to that message once it is there.
 */
export function openFoundMessage(d: PageDeps, uuid: string, instruction: string, msgUUID: string): void {
  emitPageEvent("msgbox-reveal-message", msgUUID);
  d.chat()?.loadHistorySession(uuid);
  const shown = instruction ? instruction : (d.conf()?.systemInstruction ?? "");
  d.chat()?.setSessionPrompt(shown);
}

/**
 * Deletion confirmed. When the session is the one shown, a new session
 * starts in parallel; the deletion itself never waits for it.
 */
export function deleteSession(d: PageDeps, session: Session): void {
  if (d.sidebar()?.sessionID === session.uuid) {
    d.client.CreateNewSession().then(() => {
      d.chat()?.createNewSession();
      d.sidebar()?.setSessionID("");
    }, ignore);
  }
  d.client.DeleteSession(session.uuid).catch(ignore);
}

/** Refreshes the sidebar after "update-session-list"; the last answer wins. */
export function refreshSessions(d: PageDeps): void {
  d.client.ListAllSessions().then((sessions) => d.sidebar()?.updateSessions(sessions ?? []), ignore);
}

/** The body of the delete dialog: three texts joined by single spaces. */
export function deleteQuestion(t: (key: string) => string, session: Pick<Session, "sessionName"> | null): string {
  const name = session?.sessionName ? session.sessionName : t("unNamedSession");
  return [t("session"), name, t("comfirmDeleteSession")].join(" ");
}

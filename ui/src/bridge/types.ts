// JSON shapes that cross between the page and the desktop host. Keys are
// spelled exactly as the host writes and reads them.

export interface Message {
  role: string;
  message: string;
  isError: boolean;
  errInfo: string;
  id: string;
  finished: boolean;
}

export type ChatAction = "add" | "append";

export interface ChatMessageEvent {
  action: ChatAction | string;
  message: Message;
}

/** What a model reply carried besides its text ("chat-message-extra", and
 * GetReplyExtras for a stored session). `id` is the model message's id. */
export type ReplyExtraKind =
  "thought" | "usage" | "search-entry" | "url-context" | "model-version" | "finish-message" | "citations" | "retry" | "quota" | "model-unavailable";

export interface TokenUsage {
  promptTokenCount: number;
  candidatesTokenCount: number;
  thoughtsTokenCount: number;
  totalTokenCount: number;
  toolUsePromptTokenCount?: number;
  cachedContentTokenCount?: number;
}

export interface UrlRetrieval {
  url: string;
  /** urlRetrievalStatus as the API sent it, e.g. "URL_RETRIEVAL_STATUS_SUCCESS". */
  status: string;
}

/** One source of a reply's citationMetadata; "" where the API gave none. */
export interface Citation {
  uri: string;
  title: string;
  license: string;
}

export interface ReplyExtraEvent {
  id: string;
  kind: ReplyExtraKind | string;
  /** thought, search-entry, model-version and finish-message: a text; usage:
   * TokenUsage; url-context: UrlRetrieval[]; citations: Citation[]; retry:
   * {attempt, of, delayMs}; quota: {message, retryDelay}; model-unavailable: {model}. */
  data: unknown;
}

export type FileType = "img" | "doc" | "";

export interface FileInfo {
  path: string;
  fileType: FileType | string;
}

export interface GeminiMessageRecord {
  ID: number;
  Time: number;
  Role: string;
  Message: string;
  IsError: boolean;
  ErrInfo: string;
  Uuid: string;
  MsgUUID: string;
  HasExtFiles: boolean;
  ResponseIsError: boolean;
  Finished: boolean;
  files: FileInfo[] | null;
}

export interface Config {
  id?: number;
  lastModified: number;
  apikey: string;
  endPoint: string;
  systemInstruction: string;
  default?: boolean;
  provider: string;
  uuid: string;
  defaultModel: string;
  temprature: number;
  topP: number;
  sessionLoadModel: number;
  newSessionModelUseDefault: boolean;
  autoGenSessionName: boolean;
  genSessionNameAfter: number;
  maxOutputToken: number | null;
  Harassment: number;
  HateSpeech: number;
  SexuallyExplicit: number;
  Dangerous: number;
  CivicIntegrity: number;
}

/** A model of the list the settings sheet offers (ListModelDetails). */
export interface ModelDetails {
  name: string;
  displayName: string;
  preview: boolean;
  /** The model answers with images. */
  imageOutput: boolean;
  /** Whether the model takes a temperature / a top-p. */
  temperature: boolean;
  topP: boolean;
}

/** Request settings kept beside a config (GetRequestSettings / SaveRequestSettings). */
export interface RequestSettings {
  uuid: string;
  /** Send no temperature / topP: the model's own default. */
  temperatureDefault: boolean;
  topPDefault: boolean;
  /** Leave `store` out instead of sending false. */
  letGoogleStore: boolean;
  /** The endpoint (settings text, "" = the default one) refused `store`. */
  storeRefused: boolean;
  storeRefusedEndpoint: string;
}

export interface Session {
  id: number;
  model: string;
  apikey: string;
  createTime: number;
  updateTime: number;
  sessionName: string;
  uuid: string;
  instruction: string;
}

export interface EnvironmentInfo {
  platform: string;
  buildType?: string;
  arch?: string;
}

export interface Size {
  w: number;
  h: number;
}

export interface Position {
  x: number;
  y: number;
}

/** Methods of the engine object bound under window.go.client.GeminiClient. */
export interface GeminiClientApi {
  HasSavedConfig(): Promise<boolean>;
  GetSavedConfig(): Promise<Config>;
  Init(): Promise<void>;
  SaveOrUpdateConfig(config: Config): Promise<void>;
  ReInit(): Promise<void>;
  ListModels(apiKey: string): Promise<string[]>;
  ListModelDetails(apiKey: string): Promise<ModelDetails[]>;
  GetRequestSettings(configUuid: string): Promise<RequestSettings>;
  SaveRequestSettings(settings: RequestSettings): Promise<void>;
  ChangeModelKeepSession(name: string): Promise<void>;
  EnableGoogleSearch(on: boolean): Promise<void>;
  EnableCodeExec(on: boolean): Promise<void>;
  EnableThinking(on: boolean): Promise<void>;
  EnableUrlContext(on: boolean): Promise<void>;
  SetThinkingLevel(level: string): Promise<void>;
  GetReplyExtras(sessionUuid: string): Promise<ReplyExtraEvent[]>;
  SendMessageStream(text: string): Promise<void>;
  ChooseFile(): Promise<FileInfo>;
  DeleteFile(path: string): Promise<void>;
  CreateNewSession(): Promise<void>;
  SetSessionInstruction(text: string, store: boolean): Promise<void>;
  LoadSavedSession(uuid: string): Promise<void>;
  GetHistoryMessageRecord(uuid: string): Promise<GeminiMessageRecord[]>;
  ListAllSessions(): Promise<Session[]>;
  UpdateSessionTitle(uuid: string, title: string): Promise<void>;
  DeleteSession(uuid: string): Promise<void>;
  SetApiKey(key: string): Promise<void>;
  CreateClient(): Promise<void>;
  SelectModel(name: string): Promise<void>;
  NotifyChangeModel(name: string): Promise<void>;
  NotifyCurrentSessionID(uuid: string): Promise<void>;
  /** Conversation control, beside the methods above. */
  StopMessageStream(): Promise<void>;
  RegenerateLastReply(): Promise<void>;
  /** The new session's UUID. */
  BranchSession(sessionUUID: string, msgUUID: string, includeMessage: boolean): Promise<string>;
  /** Attaches again files of an earlier prompt (known, still on disk); those added. */
  AttachFiles(paths: string[]): Promise<FileInfo[]>;
  /** Every stored message's text, newest first; hits marked in the snippet. */
  SearchMessages(query: string, limit: number): Promise<MessageHit[]>;
  SearchIndexProgress(): Promise<SearchIndexProgress>;
  /** Writes a session as "md" or "json" where the save dialog says; the
   * path, or "" when cancelled. */
  ExportSession(sessionUUID: string, format: "md" | "json"): Promise<string>;
  /** Every conversation to one file the save dialog names; "" when cancelled. */
  BackupAll(): Promise<string>;
  /** Merges a backup the open dialog names; what it added. */
  RestoreBackup(): Promise<{ sessions: number; messages: number }>;
}

/** A message found by SearchMessages. The snippet is plain text with each hit
 * between "\u0002" and "\u0003" (see features/sidebar/snippet.ts). */
export interface MessageHit {
  sessionUUID: string;
  sessionName: string;
  msgUUID: string;
  role: string;
  /** Unix seconds. */
  time: number;
  snippet: string;
}

/** How far the message search index has come. */
export interface SearchIndexProgress {
  indexed: number;
  total: number;
  running: boolean;
}

/** Methods of the host object bound under window.go.main.App. */
export interface AppApi {
  OpenFile(path: string): Promise<void>;
  /** The theme the window's own parts (file dialogs) follow. */
  SetColorScheme(scheme: "system" | "light" | "dark"): Promise<void>;
  /** Resolves when the keyring that holds API keys can be reached; rejects
   * with the keyring's error text otherwise. Writes nothing, shows no prompt. */
  ProbeKeyring(): Promise<void>;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type EventHandler = (...values: any[]) => void;

/** Shell operations under window.runtime. The operations that answer
 * nothing still return the shell's promise; through `runtime` (bridge.ts) it
 * never rejects: a refusal is logged. */
export interface RuntimeApi {
  EventsOnMultiple(name: string, handler: EventHandler, maxCallbacks: number): () => void;
  EventsOff(name: string, ...additional: string[]): void;
  WindowShow(): Promise<void>;
  WindowHide(): Promise<void>;
  WindowSetAlwaysOnTop(on: boolean): Promise<void>;
  WindowGetSize(): Promise<Size>;
  WindowSetSize(w: number, h: number): Promise<void>;
  WindowGetPosition(): Promise<Position>;
  WindowSetPosition(x: number, y: number): Promise<void>;
  WindowMaximise(): Promise<void>;
  WindowUnmaximise(): Promise<void>;
  WindowToggleMaximise(): Promise<void>;
  WindowIsMaximised(): Promise<boolean>;
  WindowMinimise(): Promise<void>;
  BrowserOpenURL(url: string): Promise<void>;
  Environment(): Promise<EnvironmentInfo>;
  Quit(): Promise<void>;
  ClipboardGetText(): Promise<string>;
}

export interface Bridge {
  client: GeminiClientApi;
  app: AppApi;
  runtime: RuntimeApi;
}

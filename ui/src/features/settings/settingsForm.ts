import type { Config, ModelDetails, RequestSettings } from "@/bridge/types";

/** Positions of each safety-threshold slider, as stored in the settings. */
export enum HarmThreshold {
  NA = 0,
  BLOCK_OFF = 1,
  BLOCK_NONE = 2,
  BLOCK_FEW = 3,
  BLOCK_SOME = 4,
  BLOCK_MOST = 5,
}

/** Translation key of the label shown for each threshold position. */
export const harmThresholdLabelKey: Record<HarmThreshold, string> = {
  [HarmThreshold.NA]: "modelDefault",
  [HarmThreshold.BLOCK_OFF]: "off",
  [HarmThreshold.BLOCK_NONE]: "blockNone",
  [HarmThreshold.BLOCK_FEW]: "blockFew",
  [HarmThreshold.BLOCK_SOME]: "blockSome",
  [HarmThreshold.BLOCK_MOST]: "blockMost",
};

export const harmCategories = ["Harassment", "HateSpeech", "SexuallyExplicit", "Dangerous", "CivicIntegrity"] as const;
export type HarmCategory = (typeof harmCategories)[number];

/**
 * Categories Google no longer offers: the engine no longer sends them, the
 * stored value is kept and the slider says it no longer applies.
 */
export const retiredHarmCategories: ReadonlySet<HarmCategory> = new Set<HarmCategory>(["CivicIntegrity"]);

/** The API's ranges of the sampling settings. */
export const TEMPERATURE_RANGE = [0, 2] as const;
export const TOP_P_RANGE = [0, 1] as const;

/**
 * The two sampling settings of the form: each a slider with a number box
 * over the API's range, a switch for the model's own default, and a note for
 * a selected model that takes no value at all.
 */
export const samplingSettings = [
  {
    value: "temprature",
    modelDefault: "temperatureDefault",
    id: "temperature",
    label: "temperature",
    range: TEMPERATURE_RANGE,
    step: 0.1,
    takenBy: "temperature",
    refusedKey: "modelTakesNoTemperature",
  },
  {
    value: "topP",
    modelDefault: "topPDefault",
    id: "topp",
    label: " TopP",
    range: TOP_P_RANGE,
    step: 0.05,
    takenBy: "topP",
    refusedKey: "modelTakesNoTopP",
  },
] as const satisfies ReadonlyArray<{
  value: keyof SettingsFormState;
  modelDefault: keyof SettingsFormState;
  id: string;
  label: string;
  range: readonly [number, number];
  step: number;
  takenBy: keyof ModelDetails;
  refusedKey: string;
}>;

/** Google's alias for its current Flash model. */
export const DEFAULT_MODEL = "gemini-flash-latest";
export const DEFAULT_MAX_OUTPUT_TOKEN = 65536;

/**
 * What the settings form edits. Option values are kept as the strings the
 * radio group and select hand out; the number boxes of temperature and top-p
 * keep the typed number (null while the box is empty); the output limit keeps
 * the box's text, which is parsed only on save.
 */
export interface SettingsFormState {
  provider: string;
  apikey: string;
  endPoint: string;
  defaultModel: string;
  systemInstruction: string;
  sessionLoadModel: string;
  newSessionModelUseDefault: boolean;
  autoGenSessionName: boolean;
  genSessionNameAfter: string;
  maxOutputToken: string;
  temprature: number | null;
  topP: number | null;
  /** Send no temperature / top-p: the model's own default. */
  temperatureDefault: boolean;
  topPDefault: boolean;
  letGoogleStore: boolean;
  Harassment: number;
  HateSpeech: number;
  SexuallyExplicit: number;
  Dangerous: number;
  CivicIntegrity: number;
}

/** The config fields that the form may leave without a number. */
type NumberOrNullField = "temprature" | "topP" | "sessionLoadModel" | "genSessionNameAfter" | "maxOutputToken";

/** The settings object the form hands over: the config record without its
 * "id" and "default", the fields without a number null. */
export type SavedSettings = Omit<Config, "id" | "default" | NumberOrNullField> & { [K in NumberOrNullField]: number | null };

/** Settings as the page holds them: read from the engine or last saved. */
export type HeldSettings = Config | SavedSettings;

const numberOrNull = (v: unknown): number | null => (typeof v === "number" && !Number.isNaN(v) ? v : null);

/** Form values for an opening of the sheet, from the held settings or the defaults. */
export function initialFormState(conf: HeldSettings | null | undefined): SettingsFormState {
  if (!conf) {
    return {
      provider: "",
      apikey: "",
      endPoint: "",
      defaultModel: DEFAULT_MODEL,
      systemInstruction: "",
      sessionLoadModel: "1",
      newSessionModelUseDefault: true,
      autoGenSessionName: true,
      genSessionNameAfter: "2",
      maxOutputToken: String(DEFAULT_MAX_OUTPUT_TOKEN),
      temprature: 0.7,
      topP: 0.95,
      // A new configuration leaves sampling to the model and asks Google
      // not to store its requests.
      temperatureDefault: true,
      topPDefault: true,
      letGoogleStore: false,
      Harassment: 0,
      HateSpeech: 0,
      SexuallyExplicit: 0,
      Dangerous: 0,
      CivicIntegrity: 5,
    };
  }
  // An output limit or civic-integrity threshold of 0 (or none) opens as the
  // default; a 0 for the other four thresholds stays 0 (the model's default).
  const maxOut = conf.maxOutputToken ? conf.maxOutputToken : DEFAULT_MAX_OUTPUT_TOKEN;
  return {
    provider: conf.provider ?? "",
    apikey: conf.apikey ?? "",
    endPoint: conf.endPoint ?? "",
    defaultModel: conf.defaultModel ?? "",
    systemInstruction: conf.systemInstruction ?? "",
    sessionLoadModel: conf.sessionLoadModel == null ? "" : String(conf.sessionLoadModel),
    newSessionModelUseDefault: Boolean(conf.newSessionModelUseDefault),
    autoGenSessionName: Boolean(conf.autoGenSessionName),
    genSessionNameAfter: conf.genSessionNameAfter == null ? "" : String(conf.genSessionNameAfter),
    maxOutputToken: String(maxOut),
    temprature: numberOrNull(conf.temprature),
    topP: numberOrNull(conf.topP),
    // Settings stored before these switches existed send their values as before.
    temperatureDefault: false,
    topPDefault: false,
    letGoogleStore: false,
    Harassment: conf.Harassment || 0,
    HateSpeech: conf.HateSpeech || 0,
    SexuallyExplicit: conf.SexuallyExplicit || 0,
    Dangerous: conf.Dangerous || 0,
    CivicIntegrity: conf.CivicIntegrity || 5,
  };
}

/**
 * The integer formed by the leading digits of a text, an optional sign first
 * ("2.5" → 2, "-12abc" → -12); null when the text does not start that way.
 */
export function parseLeadingInt(text: string): number | null {
  const m = /^[+-]?\d+/.exec(text);
  if (!m) return null;
  const n = Number.parseInt(m[0], 10);
  return Number.isNaN(n) ? null : n;
}

/** Reads a number box: the typed number, or null for an empty or unreadable box. */
export function parseNumberBox(text: string): number | null {
  if (text.trim() === "") return null;
  const n = Number(text);
  return Number.isNaN(n) ? null : n;
}

/** A number within [min, max]; null stays null. */
export function clampNumber(value: number | null, [min, max]: readonly [number, number]): number | null {
  if (value === null) return null;
  return Math.min(max, Math.max(min, value));
}

/** Applies stored request settings (an answer of GetRequestSettings) to the form's switches. */
export function withRequestSettings(form: SettingsFormState, stored: RequestSettings): SettingsFormState {
  return { ...form, temperatureDefault: stored.temperatureDefault, topPDefault: stored.topPDefault, letGoogleStore: stored.letGoogleStore };
}

/** Whether a value is a request settings object as the engine sends it. */
export function isRequestSettings(value: unknown): value is RequestSettings {
  if (typeof value !== "object" || value === null) return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.uuid === "string" &&
    typeof v.temperatureDefault === "boolean" &&
    typeof v.topPDefault === "boolean" &&
    typeof v.letGoogleStore === "boolean"
  );
}

/**
 * The request settings saved with the form, beside the config of `uuid`. An
 * endpoint's refusal of `store` is kept as the engine recorded it.
 */
export function buildRequestSettings(form: SettingsFormState, uuid: string, held: RequestSettings | null): RequestSettings {
  return {
    uuid,
    temperatureDefault: form.temperatureDefault,
    topPDefault: form.topPDefault,
    letGoogleStore: form.letGoogleStore,
    storeRefused: held?.storeRefused ?? false,
    storeRefusedEndpoint: held?.storeRefusedEndpoint ?? "",
  };
}

/** Whether the endpoint in the form is the one that refused `store`. */
export function storeRefusedHere(held: RequestSettings | null, endPoint: string): boolean {
  return held !== null && held.storeRefused && held.storeRefusedEndpoint === endPoint;
}

/** What the listing says of a model, when the list has it. */
export function findModel(models: readonly ModelDetails[], name: string): ModelDetails | undefined {
  const id = name.trim();
  return models.find((m) => m.name === id);
}

/** Saving needs only a key; a key of blanks counts as one. */
export function canSave(form: SettingsFormState): boolean {
  return form.apikey.length > 0;
}

/**
 * Builds the object handed to the engine on save. "uuid" keeps the held
 * settings' row key, or takes a fresh random one when there are no settings.
 * "id" and "default" are never sent.
 */
export function buildSavedSettings(
  form: SettingsFormState,
  conf: HeldSettings | null | undefined,
  nowMs: number,
  newUuid: () => string,
): SavedSettings {
  return {
    lastModified: nowMs,
    apikey: form.apikey,
    endPoint: form.endPoint,
    systemInstruction: form.systemInstruction,
    provider: form.provider,
    uuid: conf ? conf.uuid : newUuid(),
    defaultModel: form.defaultModel,
    // Values past the API's ranges are stored at its ends.
    temprature: clampNumber(form.temprature, TEMPERATURE_RANGE),
    topP: clampNumber(form.topP, TOP_P_RANGE),
    sessionLoadModel: parseLeadingInt(form.sessionLoadModel),
    newSessionModelUseDefault: form.newSessionModelUseDefault,
    autoGenSessionName: form.autoGenSessionName,
    genSessionNameAfter: parseLeadingInt(form.genSessionNameAfter),
    maxOutputToken: parseLeadingInt(form.maxOutputToken),
    Harassment: form.Harassment,
    HateSpeech: form.HateSpeech,
    SexuallyExplicit: form.SexuallyExplicit,
    Dangerous: form.Dangerous,
    CivicIntegrity: form.CivicIntegrity,
  };
}

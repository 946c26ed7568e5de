import type { Config } from "@/bridge/types";

/** The settings a new record starts with, as the settings form fills them in:
 * the fields that the stored record, the form's saved settings and the
 * record a first save sends have in common. */
export const newSettings = {
  temprature: 0.7,
  topP: 0.95,
  sessionLoadModel: 1,
  newSessionModelUseDefault: true,
  autoGenSessionName: true,
  genSessionNameAfter: 2,
  maxOutputToken: 65536,
  Harassment: 0,
  HateSpeech: 0,
  SexuallyExplicit: 0,
  Dangerous: 0,
  CivicIntegrity: 5,
} as const satisfies Partial<Config>;

/** Settings other than a new record's, in each field the form shows as a
 * plain input or switch: a test of reading or sending a record spreads them
 * in to see every field make its way. */
export const changedSettings = {
  endPoint: "http://127.0.0.1:9",
  systemInstruction: "be brief",
  uuid: "11111111-2222-4333-8444-555555555555",
  defaultModel: "gemini-2.5-pro",
  temprature: 1.2,
  topP: 0.5,
  sessionLoadModel: 2,
  newSessionModelUseDefault: false,
  autoGenSessionName: false,
} as const satisfies Partial<Config>;

/** A stored settings record as `GetSavedConfig` answers it; a test passes the
 * fields it is about. */
export function storedConfig(fields: Partial<Config> = {}): Config {
  return {
    id: 1,
    lastModified: 1,
    apikey: "stored-key",
    endPoint: "",
    systemInstruction: "stored instruction",
    default: true,
    provider: "",
    uuid: "cfg-uuid",
    defaultModel: "gemini-2.0-flash",
    ...newSettings,
    ...fields,
  };
}

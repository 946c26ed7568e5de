import type { Config } from "@/bridge/types";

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
    ...fields,
  };
}

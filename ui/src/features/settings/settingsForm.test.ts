import { describe, expect, it } from "vitest";
import { buildSavedSettings, canSave, initialFormState, parseLeadingInt, parseNumberBox, type SettingsFormState } from "./settingsForm";
import { storedConfig } from "@/test/storedConfig";

const stored = storedConfig({
  lastModified: 1700000000000,
  apikey: "AIza-stored",
  endPoint: "http://127.0.0.1:9",
  systemInstruction: "be brief",
  provider: "me",
  uuid: "11111111-2222-4333-8444-555555555555",
  defaultModel: "gemini-2.5-pro",
  temprature: 1.2,
  topP: 0.5,
  sessionLoadModel: 2,
  newSessionModelUseDefault: false,
  autoGenSessionName: false,
  genSessionNameAfter: 4,
  maxOutputToken: 1024,
  Harassment: 1,
  HateSpeech: 2,
  SexuallyExplicit: 3,
  Dangerous: 4,
  CivicIntegrity: 1,
});

describe("initialFormState", () => {
  it("opens a first start with the defaults", () => {
    expect(initialFormState(null)).toEqual({
      provider: "",
      apikey: "",
      endPoint: "",
      defaultModel: "gemini-flash-latest",
      systemInstruction: "",
      sessionLoadModel: "1",
      newSessionModelUseDefault: true,
      autoGenSessionName: true,
      genSessionNameAfter: "2",
      maxOutputToken: "65536",
      temprature: 0.7,
      topP: 0.95,
      Harassment: 0,
      HateSpeech: 0,
      SexuallyExplicit: 0,
      Dangerous: 0,
      CivicIntegrity: 5,
    });
  });

  it("opens with the stored values", () => {
    const f = initialFormState(stored);
    expect(f).toMatchObject({
      provider: "me",
      apikey: "AIza-stored",
      endPoint: "http://127.0.0.1:9",
      defaultModel: "gemini-2.5-pro",
      systemInstruction: "be brief",
      sessionLoadModel: "2",
      newSessionModelUseDefault: false,
      autoGenSessionName: false,
      genSessionNameAfter: "4",
      maxOutputToken: "1024",
      temprature: 1.2,
      topP: 0.5,
      Harassment: 1,
      HateSpeech: 2,
      SexuallyExplicit: 3,
      Dangerous: 4,
      CivicIntegrity: 1,
    });
  });

  it("applies the zero rules: output limit 0 → 65536, civic integrity 0 → 5, other thresholds stay 0", () => {
    const f = initialFormState({
      ...stored,
      maxOutputToken: 0,
      Harassment: 0,
      HateSpeech: 0,
      SexuallyExplicit: 0,
      Dangerous: 0,
      CivicIntegrity: 0,
      temprature: 0,
      topP: 0,
    });
    expect(f.maxOutputToken).toBe("65536");
    expect(f.CivicIntegrity).toBe(5);
    expect([f.Harassment, f.HateSpeech, f.SexuallyExplicit, f.Dangerous]).toEqual([0, 0, 0, 0]);
    // Zero is a real value for temperature and top-p.
    expect([f.temprature, f.topP]).toEqual([0, 0]);
  });

  it("treats a held output limit of null (an emptied box) as none", () => {
    expect(initialFormState({ ...stored, maxOutputToken: null }).maxOutputToken).toBe("65536");
  });
});

describe("parseLeadingInt", () => {
  it.each([
    ["65536", 65536],
    ["2.5", 2],
    ["-12abc", -12],
    ["+7", 7],
    ["007", 7],
    ["", null],
    ["abc", null],
    [".5", null],
    ["-", null],
    [" 12", null],
  ])("%j → %s", (text, expected) => {
    expect(parseLeadingInt(text)).toBe(expected);
  });
});

describe("parseNumberBox", () => {
  it.each([
    ["3", 3],
    ["0.25", 0.25],
    ["-1", -1],
    ["", null],
    ["abc", null],
  ])("%j → %s", (text, expected) => {
    expect(parseNumberBox(text)).toBe(expected);
  });
});

describe("canSave", () => {
  it.each([
    ["", false],
    [" ", true],
    ["k", true],
  ])("key %j → %s", (apikey, expected) => {
    expect(canSave({ ...initialFormState(null), apikey })).toBe(expected);
  });
});

describe("buildSavedSettings", () => {
  const fixedUuid = () => "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

  it("keeps the stored uuid and never sends id or default", () => {
    const out = buildSavedSettings(initialFormState(stored), stored, 1765700000123, fixedUuid);
    expect(out.uuid).toBe(stored.uuid);
    expect(out.lastModified).toBe(1765700000123);
    expect(out).not.toHaveProperty("id");
    expect(out).not.toHaveProperty("default");
    expect(out).toMatchObject({
      sessionLoadModel: 2,
      genSessionNameAfter: 4,
      maxOutputToken: 1024,
      temprature: 1.2,
      CivicIntegrity: 1,
    });
  });

  it("takes a fresh uuid on a first start and sends the default model untouched", () => {
    const form = { ...initialFormState(null), apikey: "k" };
    const out = buildSavedSettings(form, null, 5, fixedUuid);
    expect(out.uuid).toBe("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    expect(out.defaultModel).toBe("gemini-flash-latest");
    expect(Object.keys(out)).toEqual([
      "lastModified",
      "apikey",
      "endPoint",
      "systemInstruction",
      "provider",
      "uuid",
      "defaultModel",
      "temprature",
      "topP",
      "sessionLoadModel",
      "newSessionModelUseDefault",
      "autoGenSessionName",
      "genSessionNameAfter",
      "maxOutputToken",
      "Harassment",
      "HateSpeech",
      "SexuallyExplicit",
      "Dangerous",
      "CivicIntegrity",
    ]);
  });

  it("saves civic integrity 5 when a stored 0 was left untouched", () => {
    const conf = { ...stored, CivicIntegrity: 0 };
    expect(buildSavedSettings(initialFormState(conf), conf, 0, fixedUuid).CivicIntegrity).toBe(5);
  });

  const edits: [string, Partial<SettingsFormState>, Record<string, unknown>][] = [
    ["output limit 2.5 → 2", { maxOutputToken: "2.5" }, { maxOutputToken: 2 }],
    ["emptied output limit → null", { maxOutputToken: "" }, { maxOutputToken: null }],
    ["typed temperature 3 is not clamped", { temprature: 3 }, { temprature: 3 }],
    ["emptied temperature → null", { temprature: null }, { temprature: null }],
    ["top-p beyond the slider is kept", { topP: 7.5 }, { topP: 7.5 }],
    [
      "title count saved with the checkbox off",
      { autoGenSessionName: false, genSessionNameAfter: "3" },
      { autoGenSessionName: false, genSessionNameAfter: 3 },
    ],
    ["reopen option read as an integer", { sessionLoadModel: "0" }, { sessionLoadModel: 0 }],
    ["no reopen option chosen → null", { sessionLoadModel: "" }, { sessionLoadModel: null }],
    ["model outside the list is kept", { defaultModel: "not-listed" }, { defaultModel: "not-listed" }],
  ];
  it.each(edits)("%s", (_name, patch, expected) => {
    const out = buildSavedSettings({ ...initialFormState(stored), ...patch }, stored, 0, fixedUuid);
    expect(out).toMatchObject(expected);
  });

  it("writes a field without a number as JSON null", () => {
    const out = buildSavedSettings({ ...initialFormState(stored), maxOutputToken: "x", temprature: null }, stored, 0, fixedUuid);
    const json = JSON.parse(JSON.stringify(out)) as Record<string, unknown>;
    expect(json.maxOutputToken).toBeNull();
    expect(json.temprature).toBeNull();
  });
});

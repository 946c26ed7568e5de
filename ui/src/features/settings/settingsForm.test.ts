import { describe, expect, it } from "vitest";
import {
  buildRequestSettings,
  buildSavedSettings,
  canSave,
  clampNumber,
  initialFormState,
  isRequestSettings,
  parseLeadingInt,
  parseNumberBox,
  storeRefusedHere,
  withRequestSettings,
  type SettingsFormState,
} from "./settingsForm";
import { changedSettings, storedConfig } from "@/test/storedConfig";

const stored = storedConfig({
  lastModified: 1700000000000,
  apikey: "AIza-stored",
  ...changedSettings,
  provider: "me",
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
      temperatureDefault: true,
      topPDefault: true,
      letGoogleStore: false,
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
    ["typed temperature 3 is clamped to 2", { temprature: 3 }, { temprature: 2 }],
    ["temperature -0.5 is clamped to 0", { temprature: -0.5 }, { temprature: 0 }],
    ["temperature in range is kept", { temprature: 1.3 }, { temprature: 1.3 }],
    ["emptied temperature → null", { temprature: null }, { temprature: null }],
    ["top-p 1.5 is clamped to 1", { topP: 1.5 }, { topP: 1 }],
    ["top-p below 0 is clamped to 0", { topP: -2 }, { topP: 0 }],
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

describe("request settings", () => {
  it("a stored config opens with every switch off until its stored settings arrive", () => {
    expect(initialFormState(stored)).toMatchObject({ temperatureDefault: false, topPDefault: false, letGoogleStore: false });
    const held = {
      uuid: stored.uuid,
      temperatureDefault: true,
      topPDefault: false,
      letGoogleStore: true,
      storeRefused: false,
      storeRefusedEndpoint: "",
    };
    expect(isRequestSettings(held)).toBe(true);
    expect(isRequestSettings(undefined)).toBe(false);
    expect(isRequestSettings({ uuid: "x" })).toBe(false);
    expect(withRequestSettings(initialFormState(stored), held)).toMatchObject({ temperatureDefault: true, topPDefault: false, letGoogleStore: true });
  });

  it("are built from the switches, keeping an endpoint's refusal of store", () => {
    const form = { ...initialFormState(null), topPDefault: false, letGoogleStore: true };
    expect(buildRequestSettings(form, "u1", null)).toEqual({
      uuid: "u1",
      temperatureDefault: true,
      topPDefault: false,
      letGoogleStore: true,
      storeRefused: false,
      storeRefusedEndpoint: "",
    });
    const refused = {
      uuid: "u1",
      temperatureDefault: false,
      topPDefault: false,
      letGoogleStore: false,
      storeRefused: true,
      storeRefusedEndpoint: "https://proxy",
    };
    expect(buildRequestSettings(form, "u1", refused)).toMatchObject({ storeRefused: true, storeRefusedEndpoint: "https://proxy" });
    expect(storeRefusedHere(refused, "https://proxy")).toBe(true);
    expect(storeRefusedHere(refused, "")).toBe(false);
    expect(storeRefusedHere({ ...refused, storeRefusedEndpoint: "" }, "")).toBe(true);
    expect(storeRefusedHere({ ...refused, storeRefused: false }, "https://proxy")).toBe(false);
    expect(storeRefusedHere(null, "")).toBe(false);
  });

  it.each<[number | null, readonly [number, number], number | null]>([
    [2.5, [0, 2], 2],
    [-0.5, [0, 2], 0],
    [1.5, [0, 1], 1],
    [0.4, [0, 1], 0.4],
    [null, [0, 1], null],
  ])("clampNumber(%s, %s) = %s", (value, range, expected) => {
    expect(clampNumber(value, range)).toBe(expected);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { GeminiClientApi, RuntimeApi, Session } from "@/bridge/types";
import type { HeldSettings, SavedSettings } from "@/features/settings/settingsForm";
import {
  deleteQuestion,
  deleteSession,
  newSession,
  saveSettings,
  selectSession,
  startEngine,
  startUp,
  storeDefaultModelChoice,
  type ChatOps,
  type KeyringProbe,
  type PageDeps,
  type SidebarOps,
} from "./flows";
import { newSettings, storedConfig } from "@/test/storedConfig";

const stored = storedConfig();

const session = (uuid: string, sessionName = ""): Session => ({
  id: 1,
  model: "m",
  apikey: "",
  createTime: 0,
  updateTime: 0,
  sessionName,
  uuid,
  instruction: "",
});

type Fn = ReturnType<typeof vi.fn>;

/** A scripted engine, host, shell and set of children, recording every call in order. */
function setup(overrides: Partial<Record<keyof GeminiClientApi | "ProbeKeyring", Fn>> = {}) {
  const calls: string[] = [];
  const rec = (name: string, impl: (...a: unknown[]) => unknown = () => Promise.resolve()) =>
    vi.fn((...args: unknown[]) => {
      calls.push(args.length ? `${name}(${args.map((a) => JSON.stringify(a)).join(",")})` : name);
      return impl(...args);
    });
  const client = {
    HasSavedConfig: rec("HasSavedConfig", () => Promise.resolve(true)),
    GetSavedConfig: rec("GetSavedConfig", () => Promise.resolve(stored)),
    Init: rec("Init"),
    ListModels: rec("ListModels", () => Promise.resolve(["a", "b"])),
    SaveOrUpdateConfig: rec("SaveOrUpdateConfig"),
    ReInit: rec("ReInit"),
    SaveRequestSettings: rec("SaveRequestSettings"),
    CreateNewSession: rec("CreateNewSession"),
    SetSessionInstruction: rec("SetSessionInstruction"),
    DeleteSession: rec("DeleteSession"),
    ListAllSessions: rec("ListAllSessions", () => Promise.resolve([])),
    ...overrides,
  } as unknown as GeminiClientApi;
  const app: KeyringProbe = { ProbeKeyring: overrides.ProbeKeyring ?? rec("ProbeKeyring") };
  const runtime = {
    Environment: rec("Environment", () => Promise.resolve({ platform: "linux" })),
    WindowShow: rec("WindowShow", () => undefined),
  } as unknown as RuntimeApi;
  const chat: ChatOps = {
    setModel: rec("chat.setModel", () => undefined),
    setModels: rec("chat.setModels", () => undefined),
    setModelIfNotModelSelected: rec("chat.setModelIfNotModelSelected", () => undefined),
    setSessionPrompt: rec("chat.setSessionPrompt", () => undefined),
    createNewSession: rec("chat.createNewSession", () => undefined),
    loadHistorySession: rec("chat.loadHistorySession", () => undefined),
  };
  const sidebarState = { sessionID: "" };
  const sidebar: SidebarOps = {
    hideOrShow: rec("sidebar.hideOrShow", () => undefined),
    updateSessions: rec("sidebar.updateSessions", () => undefined),
    setSessionID: rec("sidebar.setSessionID", () => undefined),
    get sessionID() {
      return sidebarState.sessionID;
    },
  };
  const settings = { open: rec("settings.open", () => undefined) };
  const state: { conf: HeldSettings | null; firstStart: boolean; mac: boolean } = {
    conf: null,
    firstStart: false,
    mac: false,
  };
  const deps: PageDeps = {
    client,
    app,
    runtime,
    platform: () => runtime.Environment().then((env) => env.platform),
    chat: () => chat,
    sidebar: () => sidebar,
    settings: () => settings,
    conf: () => state.conf,
    setConf: (c) => (state.conf = c),
    setFirstStart: (on) => (state.firstStart = on),
    setMac: (on) => (state.mac = on),
    later: (fn, ms) => setTimeout(fn, ms),
  };
  return { deps, calls, client, runtime, state, sidebarState };
}

const rejectWith = (text: string) => vi.fn(() => Promise.reject(text));
const NO_KEYRING = "the Secret Service is not reachable: The name org.freedesktop.secrets was not provided by any .service files";

describe("startUp", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("ListModels failing still shows the window and leaves the list alone", async () => {
    const s = setup({ ListModels: rejectWith("bad key") });
    await startUp(s.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.calls).toContain("WindowShow");
    expect(s.calls.some((c) => c.startsWith("chat.setModels"))).toBe(false);
  });

  const branches: [string, Partial<Record<keyof GeminiClientApi | "ProbeKeyring", Fn>>, number, boolean, boolean, string][] = [
    // name, engine overrides, delay of WindowShow, first-start mode, settings held, the sheet's opening
    ["no settings stored", { HasSavedConfig: vi.fn(() => Promise.resolve(false)) }, 300, true, false, "settings.open"],
    [
      "no settings stored and no keyring, told why",
      { HasSavedConfig: vi.fn(() => Promise.resolve(false)), ProbeKeyring: rejectWith(NO_KEYRING) },
      300,
      true,
      false,
      `settings.open(${JSON.stringify(NO_KEYRING)})`,
    ],
    ["HasSavedConfig itself fails", { HasSavedConfig: rejectWith("boom") }, 300, false, false, "settings.open"],
    ["GetSavedConfig fails, told why", { GetSavedConfig: rejectWith("record not found") }, 3300, false, false, 'settings.open("record not found")'],
    ["Init fails", { Init: rejectWith("api key is empty") }, 3300, false, true, "settings.open"],
  ];

  // The page begins the engine's part before it is drawn; startUp alone begins it itself.
  describe.each([
    ["begun by startUp", (s: ReturnType<typeof setup>) => startUp(s.deps)],
    [
      "begun before the page was drawn",
      async (s: ReturnType<typeof setup>) => {
        const engine = startEngine(s.deps.client, s.deps.app);
        await vi.advanceTimersByTimeAsync(0);
        await startUp(s.deps, engine);
      },
    ],
  ])("engine start %s", (_mode, run) => {
    it.each(branches)("%s → settings open, window shown after the delay", async (_n, over, delay, firstStart, held, opened) => {
      const s = setup(over);
      await run(s);
      expect(s.calls.filter((c) => c.startsWith("settings.open"))).toEqual([opened]);
      expect(s.state.firstStart).toBe(firstStart);
      expect(s.state.conf !== null).toBe(held);
      await vi.advanceTimersByTimeAsync(delay - 1);
      expect(s.calls).not.toContain("WindowShow");
      await vi.advanceTimersByTimeAsync(1);
      expect(s.calls.filter((c) => c === "WindowShow")).toHaveLength(1);
      expect(s.calls.some((c) => c.startsWith("ListModels"))).toBe(false);
    });

    it("with stored settings: each engine call made once, the chat set up, the window shown at once, models later", async () => {
      const s = setup();
      await run(s);
      await vi.advanceTimersByTimeAsync(0);
      expect(s.calls.filter((c) => c !== "Environment")).toEqual([
        "HasSavedConfig",
        "GetSavedConfig",
        "Init",
        'chat.setModel("gemini-2.0-flash")',
        'chat.setSessionPrompt("stored instruction")',
        'ListModels("stored-key")',
        "WindowShow",
        'chat.setModels(["a","b"])',
      ]);
      expect(s.calls).toContain("Environment");
      expect(s.state.conf).toBe(stored);
      expect(s.state.firstStart).toBe(false);
    });
  });

  it("the start-up script showed the window already: the chat is set up and the window not shown again", async () => {
    const s = setup();
    await startUp(s.deps, startEngine(s.deps.client, s.deps.app), true);
    await vi.advanceTimersByTimeAsync(3300);
    expect(s.calls).not.toContain("WindowShow");
    expect(s.calls).toContain('chat.setModel("gemini-2.0-flash")');
    expect(s.calls).toContain('chat.setModels(["a","b"])');
  });

  it.each([
    ["darwin", true],
    ["linux", false],
    ["windows", false],
  ])("platform %s → macOS %s", async (platform, mac) => {
    const s = setup();
    (s.runtime.Environment as unknown as Fn).mockImplementation(() => Promise.resolve({ platform }));
    await startUp(s.deps);
    await vi.advanceTimersByTimeAsync(0);
    expect(s.state.mac).toBe(mac);
  });
});

describe("startEngine", () => {
  type Script = Partial<Record<"HasSavedConfig" | "GetSavedConfig" | "Init" | "ProbeKeyring", () => Promise<unknown>>>;
  const fails = (text: string) => () => Promise.reject(text);

  it.each<[string, Script, string[], object]>([
    [
      "settings stored and the engine starts",
      {},
      ["HasSavedConfig", "GetSavedConfig", "GetSavedConfig sent", "Init", "Init sent"],
      { kind: "read", conf: stored, ready: true },
    ],
    ["no settings stored", { HasSavedConfig: () => Promise.resolve(false) }, ["HasSavedConfig", "ProbeKeyring"], { kind: "none" }],
    [
      "no settings stored and no keyring",
      { HasSavedConfig: () => Promise.resolve(false), ProbeKeyring: fails(NO_KEYRING) },
      ["HasSavedConfig", "ProbeKeyring"],
      { kind: "none", keyringError: NO_KEYRING },
    ],
    ["the question fails", { HasSavedConfig: fails("boom") }, ["HasSavedConfig"], { kind: "unknown" }],
    [
      "reading fails",
      { GetSavedConfig: fails("record not found") },
      ["HasSavedConfig", "GetSavedConfig", "GetSavedConfig sent"],
      { kind: "unreadable", error: "record not found" },
    ],
    [
      "Init fails",
      { Init: fails("api key is empty") },
      ["HasSavedConfig", "GetSavedConfig", "GetSavedConfig sent", "Init", "Init sent"],
      { kind: "read", conf: stored, ready: false },
    ],
  ])("%s", async (_n, script, engineCalls, outcome) => {
    const calls: string[] = [];
    const call = (name: keyof Script, byDefault: () => Promise<unknown>) => () => {
      calls.push(name);
      return (script[name] ?? byDefault)();
    };
    const client = {
      HasSavedConfig: call("HasSavedConfig", () => Promise.resolve(true)),
      GetSavedConfig: call("GetSavedConfig", () => Promise.resolve(stored)),
      Init: call("Init", () => Promise.resolve()),
    } as unknown as GeminiClientApi;
    const app = { ProbeKeyring: call("ProbeKeyring", () => Promise.resolve()) } as KeyringProbe;
    // Told when each long call is on its way.
    await expect(startEngine(client, app, (sent) => calls.push(`${sent} sent`))).resolves.toEqual(outcome);
    expect(calls).toEqual(engineCalls);
  });
});

const saved = (over: Partial<SavedSettings> = {}): SavedSettings => ({
  lastModified: 2,
  apikey: "new-key",
  endPoint: "",
  systemInstruction: "",
  provider: "",
  uuid: "u",
  defaultModel: "gemini-x",
  ...newSettings,
  maxOutputToken: null,
  ...over,
});

describe("saveSettings", () => {
  it("stores, re-initialises, then refreshes models and sets the model if none is selected", async () => {
    const s = setup();
    s.state.firstStart = true;
    const cfg = saved();
    await saveSettings(s.deps, cfg);
    expect(s.calls[0]).toMatch(/^SaveOrUpdateConfig\(/);
    expect(s.calls.slice(1)).toEqual(["ReInit", 'ListModels("new-key")', 'chat.setModels(["a","b"])', 'chat.setModelIfNotModelSelected("gemini-x")']);
    expect(s.state.conf).toBe(cfg);
    expect(s.state.firstStart).toBe(false);
  });

  it.each([
    [
      "stored: told null before re-initialising",
      {},
      null,
      ["SaveOrUpdateConfig", "stored", "ReInit", "ListModels", "chat.setModels", "chat.setModelIfNotModelSelected"],
    ],
    ["not stored: told the error text, and nothing follows", { SaveOrUpdateConfig: rejectWith("disk full") }, "disk full", ["stored"]],
  ])("tells whether the settings were stored: %s", async (_n, overrides, told, order) => {
    const s = setup(overrides);
    const stored = vi.fn(() => void s.calls.push("stored"));
    await saveSettings(s.deps, saved(), stored);
    expect(stored.mock.calls).toEqual([[told]]);
    expect(s.calls.map((c) => c.replace(/\(.*$/, ""))).toEqual(order);
  });

  const requestSettings = {
    uuid: "u",
    temperatureDefault: true,
    topPDefault: true,
    letGoogleStore: false,
    storeRefused: false,
    storeRefusedEndpoint: "",
  };
  it.each([
    [
      "stored beside the config, before re-initialising",
      {},
      null,
      ["SaveOrUpdateConfig", "SaveRequestSettings", "stored", "ReInit", "ListModels", "chat.setModels", "chat.setModelIfNotModelSelected"],
    ],
    [
      "a failed write of them is a failed save",
      { SaveRequestSettings: rejectWith("database is locked") },
      "database is locked",
      ["SaveOrUpdateConfig", "stored"],
    ],
  ])("request settings: %s", async (_n, overrides, told, order) => {
    const s = setup(overrides);
    const stored = vi.fn(() => void s.calls.push("stored"));
    await saveSettings(s.deps, saved(), stored, requestSettings);
    expect(stored.mock.calls).toEqual([[told]]);
    expect(s.calls.map((c) => c.replace(/\(.*$/, ""))).toEqual(order);
    if (told === null) expect(s.calls[1]).toBe(`SaveRequestSettings(${JSON.stringify(requestSettings)})`);
  });

  it("a failed save keeps the old settings and first-start mode and does not re-initialise", async () => {
    const s = setup({ SaveOrUpdateConfig: rejectWith("disk full") });
    s.state.firstStart = true;
    await saveSettings(s.deps, saved());
    expect(s.client.SaveOrUpdateConfig).toHaveBeenCalledTimes(1);
    expect(s.client.ReInit).not.toHaveBeenCalled();
    expect(s.state.conf).toBeNull();
    expect(s.state.firstStart).toBe(true);
  });

  it("a failed ReInit keeps the saved settings but skips the model list", async () => {
    const s = setup({ ReInit: rejectWith("client is nil") });
    const cfg = saved();
    await saveSettings(s.deps, cfg);
    expect(s.state.conf).toBe(cfg);
    expect(s.calls.some((c) => c.startsWith("ListModels"))).toBe(false);
  });
});

describe("newSession", () => {
  it.each([
    ["held settings with an instruction", stored as HeldSettings | null, "stored instruction", "stored instruction"],
    ["held settings with an empty instruction", { ...stored, systemInstruction: "" }, "", "you are a helpful assistant"],
    ["no settings held", null, "", "you are a helpful assistant"],
  ])("%s", async (_n, conf, shown, engine) => {
    const s = setup();
    s.state.conf = conf;
    await newSession(s.deps);
    expect(s.calls).toEqual([
      "CreateNewSession",
      "chat.createNewSession",
      'sidebar.setSessionID("")',
      `chat.setSessionPrompt(${JSON.stringify(shown)})`,
      `SetSessionInstruction(${JSON.stringify(engine)},false)`,
    ]);
  });

  it("changes nothing when the engine refuses", async () => {
    const s = setup({ CreateNewSession: rejectWith("client is nil") });
    await newSession(s.deps);
    expect(s.calls).toEqual([]);
  });
});

describe("storeDefaultModelChoice", () => {
  it.each([
    ["the stored default named the model: it becomes the default model", "gemini-2.0-flash", "gemini-2.0-flash", true],
    ["another stored default stays", "gemini-2.5-pro", "gemini-2.0-flash", false],
  ])("%s", async (_n, storedModel, from, saves) => {
    const s = setup();
    s.state.conf = { ...stored, defaultModel: storedModel };
    await storeDefaultModelChoice(s.deps, from);
    const saved = (s.client.SaveOrUpdateConfig as unknown as Fn).mock.calls;
    expect(saved.length).toBe(saves ? 1 : 0);
    if (saves) {
      expect(saved[0]![0]).toMatchObject({ ...stored, defaultModel: "gemini-flash-latest", lastModified: expect.any(Number) });
      expect(s.state.conf?.defaultModel).toBe("gemini-flash-latest");
    } else {
      expect(s.state.conf?.defaultModel).toBe(storedModel);
    }
  });

  it("a refused save keeps the held settings", async () => {
    const s = setup({ SaveOrUpdateConfig: rejectWith("database is locked") });
    s.state.conf = { ...stored, defaultModel: "gemini-2.0-flash" };
    await storeDefaultModelChoice(s.deps, "gemini-2.0-flash");
    expect(s.state.conf?.defaultModel).toBe("gemini-2.0-flash");
  });
});

describe("selectSession", () => {
  it.each([
    ["the session instruction wins", "own", stored as HeldSettings | null, "own"],
    ["falls back to the settings instruction", "", stored, "stored instruction"],
    ["empty without settings", "", null, ""],
  ])("%s", (_n, instruction, conf, shown) => {
    const s = setup();
    s.state.conf = conf;
    const scrolled = vi.fn();
    window.addEventListener("msgbox-scroll-to-bottom", scrolled);
    selectSession(s.deps, "sess-1", instruction);
    window.removeEventListener("msgbox-scroll-to-bottom", scrolled);
    expect(s.calls).toEqual(['chat.loadHistorySession("sess-1")', `chat.setSessionPrompt(${JSON.stringify(shown)})`]);
    expect(scrolled).toHaveBeenCalledTimes(1);
  });
});

describe("deleteSession", () => {
  it("deleting the shown session also starts a new one, without waiting for it", async () => {
    let finishNew: () => void = () => {};
    const s = setup({ CreateNewSession: vi.fn(() => new Promise<void>((r) => (finishNew = r))) });
    s.sidebarState.sessionID = "shown";
    deleteSession(s.deps, session("shown"));
    expect(s.client.CreateNewSession).toHaveBeenCalledTimes(1);
    expect(s.calls).toEqual(['DeleteSession("shown")']);
    finishNew();
    await Promise.resolve();
    await Promise.resolve();
    expect(s.calls).toEqual(['DeleteSession("shown")', "chat.createNewSession", 'sidebar.setSessionID("")']);
  });

  it("deleting another session leaves the conversation alone", async () => {
    const s = setup();
    s.sidebarState.sessionID = "shown";
    deleteSession(s.deps, session("other"));
    await Promise.resolve();
    expect(s.calls).toEqual(['DeleteSession("other")']);
  });
});

describe("deleteQuestion", () => {
  const en: Record<string, string> = {
    session: "Session",
    unNamedSession: "Unnamed Session",
    comfirmDeleteSession: "This action cannot be undone. Are you sure you want to delete this session?",
  };
  const t = (k: string) => en[k] ?? k;
  it.each([
    ["trip", "Session trip This action cannot be undone. Are you sure you want to delete this session?"],
    ["", "Session Unnamed Session This action cannot be undone. Are you sure you want to delete this session?"],
  ])("name %j", (name, text) => {
    expect(deleteQuestion(t, session("x", name))).toBe(text);
  });
});

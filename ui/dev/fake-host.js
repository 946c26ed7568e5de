// A fake desktop host for the development harness: window.go and
// window.runtime with canned answers; SendMessageStream streams a showcase
// reply as "chat-message" events. With ?auto=1 a prompt is sent on load.
(function () {
  const SHOWCASE = __SHOWCASE__;
  const handlers = new Map();
  const emit = (name, ...values) => (handlers.get(name) || []).slice().forEach((h) => h(...values));
  const log = (...a) => console.log("[fake host]", ...a);
  const config = {
    id: 1,
    lastModified: Date.now(),
    apikey: "test-key",
    endPoint: "",
    systemInstruction: "You are a helpful assistant.",
    default: true,
    provider: "",
    uuid: "00000000-0000-4000-8000-000000000001",
    defaultModel: "gemini-2.5-flash",
    temprature: 1,
    topP: 0.95,
    sessionLoadModel: 0,
    newSessionModelUseDefault: false,
    autoGenSessionName: true,
    genSessionNameAfter: 3,
    maxOutputToken: 0,
    Harassment: 0,
    HateSpeech: 0,
    SexuallyExplicit: 0,
    Dangerous: 0,
    CivicIntegrity: 0,
  };
  const now = Math.floor(Date.now() / 1000);
  const sessions = [
    {
      id: 1,
      model: "gemini-2.5-flash",
      apikey: "",
      createTime: now - 60,
      updateTime: now - 60,
      sessionName: "Rendering check",
      uuid: "s-1",
      instruction: "",
    },
    { id: 2, model: "gemini-2.5-pro", apikey: "", createTime: now - 86400, updateTime: now - 86400, sessionName: "", uuid: "s-2", instruction: "" },
    {
      id: 3,
      model: "gemini-2.5-pro",
      apikey: "",
      createTime: now - 86400 * 9,
      updateTime: now - 86400 * 9,
      sessionName: "Older talk",
      uuid: "s-3",
      instruction: "",
    },
  ];
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

  const GeminiClient = {
    HasSavedConfig: async () => true,
    GetSavedConfig: async () => config,
    Init: async () => {},
    SaveOrUpdateConfig: async () => {},
    ReInit: async () => {},
    ListModels: async () => ["gemini-2.5-flash", "gemini-2.5-pro", "gemini-flash-latest"],
    ChangeModelKeepSession: async () => {},
    EnableGoogleSearch: async () => {},
    EnableCodeExec: async () => {},
    ChooseFile: async () => ({ path: "/home/user/Pictures/chart.png", fileType: "img" }),
    DeleteFile: async () => {},
    CreateNewSession: async () => {},
    SetSessionInstruction: async () => {},
    LoadSavedSession: async (uuid) => emit("set-session-id", uuid),
    GetHistoryMessageRecord: async () => [],
    ListAllSessions: async () => sessions,
    UpdateSessionTitle: async () => {},
    DeleteSession: async () => {},
    SendMessageStream: async (text) => {
      log("SendMessageStream", text);
      const id = "0b9f1a2e-" + Math.random().toString(16).slice(2, 6) + "-1000-8000-000000000000";
      const msg = (m, extra) => ({ role: "model", message: m, isError: false, errInfo: "", id, finished: false, ...extra });
      const started = performance.now();
      let first = true;
      for (let i = 0; i < SHOWCASE.length; i += 24) {
        await sleep(10);
        emit("chat-message", { action: first ? "add" : "append", message: msg(SHOWCASE.slice(i, i + 24)) });
        first = false;
      }
      emit("chat-message", { action: "append", message: msg("", { finished: true }) });
      log("streamed", SHOWCASE.length, "characters in", Math.round(performance.now() - started), "ms");
      document.documentElement.dataset.streamDone = "1";
      emit("update-session-list");
    },
  };

  window.go = {
    main: { App: { OpenFile: async (p) => log("OpenFile", p), SetColorScheme: async (s) => log("SetColorScheme", s) } },
    client: { GeminiClient },
  };
  window.runtime = {
    EventsOnMultiple(name, cb) {
      const list = handlers.get(name) || [];
      list.push(cb);
      handlers.set(name, list);
      return () =>
        handlers.set(
          name,
          (handlers.get(name) || []).filter((h) => h !== cb),
        );
    },
    EventsOff(name, ...more) {
      [name, ...more].forEach((n) => handlers.delete(n));
    },
    WindowShow: () => log("WindowShow"),
    WindowHide: () => {},
    WindowSetAlwaysOnTop: (on) => log("WindowSetAlwaysOnTop", on),
    WindowGetSize: async () => ({ w: innerWidth, h: innerHeight }),
    WindowSetSize: () => {},
    WindowGetPosition: async () => ({ x: 0, y: 0 }),
    WindowSetPosition: () => {},
    WindowMaximise: () => log("WindowMaximise"),
    WindowUnmaximise: () => log("WindowUnmaximise"),
    WindowToggleMaximise: () => {},
    WindowIsMaximised: async () => false,
    WindowMinimise: () => log("WindowMinimise"),
    BrowserOpenURL: (u) => log("BrowserOpenURL", u),
    Environment: async () => ({ platform: "linux", arch: "amd64", buildType: "dev" }),
    Quit: () => log("Quit"),
    ClipboardGetText: async () => "",
  };

  if (new URLSearchParams(location.search).get("auto") === "1") {
    window.addEventListener("load", () =>
      setTimeout(() => {
        const area = document.querySelector("[data-testid=composer-input]");
        if (!area) return log("no composer");
        const setter = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set;
        setter.call(area, "Show me code, a table and some maths.");
        area.dispatchEvent(new Event("input", { bubbles: true }));
        area.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", keyCode: 13, bubbles: true, cancelable: true }));
      }, 800),
    );
  }
})();

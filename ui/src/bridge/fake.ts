// A scriptable stand-in for the host: records every call, answers with values
// a test sets, and lets a test emit backend events.
import type { AppApi, Bridge, EventHandler, GeminiClientApi, RuntimeApi } from "./types";
import { resetPlatformCacheForTests, setBridgeForTests } from "./bridge";

export interface FakeCall {
  target: "client" | "app" | "runtime";
  method: string;
  args: unknown[];
}

type Responder = (...args: unknown[]) => unknown;

export class FakeBridge implements Bridge {
  readonly calls: FakeCall[] = [];
  readonly handlers = new Map<string, EventHandler[]>();
  platform = "linux";
  maximised = false;
  clipboardText = "";
  private readonly responders = new Map<string, Responder>();

  /** Sets the answer of a method: a function of its arguments whose result
   * (or its promise) resolves the call; a thrown value rejects it. */
  respond(method: string, responder: Responder): this {
    this.responders.set(method, responder);
    return this;
  }

  /** Makes a method reject with the given text. */
  reject(method: string, text: string): this {
    return this.respond(method, () => Promise.reject(text));
  }

  callsOf(method: string): unknown[][] {
    return this.calls.filter((c) => c.method === method).map((c) => c.args);
  }

  /** Delivers a backend event to every handler of that name. */
  emit(name: string, ...values: unknown[]): void {
    for (const h of [...(this.handlers.get(name) ?? [])]) h(...values);
  }

  handlerCount(name: string): number {
    return this.handlers.get(name)?.length ?? 0;
  }

  private invoke(target: FakeCall["target"], method: string, args: unknown[], fallback: () => unknown, isAsync: boolean): unknown {
    this.calls.push({ target, method, args });
    const r = this.responders.get(method);
    if (!isAsync) return r ? r(...args) : fallback();
    try {
      return Promise.resolve(r ? r(...args) : fallback());
    } catch (e) {
      return Promise.reject(e);
    }
  }

  readonly client: GeminiClientApi = new Proxy({} as GeminiClientApi, {
    get: (_t, prop) => {
      if (typeof prop !== "string") return undefined;
      return (...args: unknown[]) => this.invoke("client", prop, args, () => defaultClientAnswer(prop), true);
    },
  });

  readonly app: AppApi = {
    OpenFile: (path: string) => this.invoke("app", "OpenFile", [path], () => undefined, true) as Promise<void>,
    SetColorScheme: (scheme) => this.invoke("app", "SetColorScheme", [scheme], () => undefined, true) as Promise<void>,
    ProbeKeyring: () => this.invoke("app", "ProbeKeyring", [], () => undefined, true) as Promise<void>,
  };

  readonly runtime: RuntimeApi = {
    EventsOnMultiple: (name, handler, max) => {
      this.calls.push({ target: "runtime", method: "EventsOnMultiple", args: [name, handler, max] });
      const list = this.handlers.get(name) ?? [];
      list.push(handler);
      this.handlers.set(name, list);
      return () => {
        const cur = this.handlers.get(name) ?? [];
        this.handlers.set(
          name,
          cur.filter((h) => h !== handler),
        );
      };
    },
    EventsOff: (name, ...more) => {
      this.calls.push({ target: "runtime", method: "EventsOff", args: [name, ...more] });
      for (const n of [name, ...more]) this.handlers.delete(n);
    },
    WindowShow: () => this.invoke("runtime", "WindowShow", [], () => undefined, true) as Promise<void>,
    WindowHide: () => this.invoke("runtime", "WindowHide", [], () => undefined, true) as Promise<void>,
    WindowSetAlwaysOnTop: (on) => this.invoke("runtime", "WindowSetAlwaysOnTop", [on], () => undefined, true) as Promise<void>,
    WindowGetSize: () => this.invoke("runtime", "WindowGetSize", [], () => ({ w: 1024, h: 768 }), true) as never,
    WindowSetSize: (w, h) => this.invoke("runtime", "WindowSetSize", [w, h], () => undefined, true) as Promise<void>,
    WindowGetPosition: () => this.invoke("runtime", "WindowGetPosition", [], () => ({ x: 0, y: 0 }), true) as never,
    WindowSetPosition: (x, y) => this.invoke("runtime", "WindowSetPosition", [x, y], () => undefined, true) as Promise<void>,
    WindowMaximise: () =>
      this.invoke(
        "runtime",
        "WindowMaximise",
        [],
        () => {
          this.maximised = true;
        },
        true,
      ) as Promise<void>,
    WindowUnmaximise: () =>
      this.invoke(
        "runtime",
        "WindowUnmaximise",
        [],
        () => {
          this.maximised = false;
        },
        true,
      ) as Promise<void>,
    WindowToggleMaximise: () =>
      this.invoke(
        "runtime",
        "WindowToggleMaximise",
        [],
        () => {
          this.maximised = !this.maximised;
        },
        true,
      ) as Promise<void>,
    WindowIsMaximised: () => this.invoke("runtime", "WindowIsMaximised", [], () => this.maximised, true) as Promise<boolean>,
    WindowMinimise: () => this.invoke("runtime", "WindowMinimise", [], () => undefined, true) as Promise<void>,
    BrowserOpenURL: (url) => this.invoke("runtime", "BrowserOpenURL", [url], () => undefined, true) as Promise<void>,
    Environment: () =>
      this.invoke("runtime", "Environment", [], () => ({ platform: this.platform, arch: "amd64", buildType: "production" }), true) as never,
    Quit: () => this.invoke("runtime", "Quit", [], () => undefined, true) as Promise<void>,
    ClipboardGetText: () => this.invoke("runtime", "ClipboardGetText", [], () => this.clipboardText, true) as Promise<string>,
  };
}

function defaultClientAnswer(method: string): unknown {
  switch (method) {
    case "HasSavedConfig":
      return false;
    case "GetSavedConfig":
      return Promise.reject("record not found");
    case "ExportSession":
    case "BackupAll":
      return "";
    case "RestoreBackup":
      return { sessions: 0, messages: 0 };
    case "SearchIndexProgress":
      return { indexed: 0, total: 0, running: false };
    case "ListModels":
    case "ListModelDetails":
    case "ListAllSessions":
    case "SearchMessages":
    case "GetHistoryMessageRecord":
    case "GetReplyExtras":
    case "AttachFiles":
      return [];
    case "ChooseFile":
      return { path: "", fileType: "" };
    default:
      return undefined;
  }
}

/** Installs a fresh fake as the bridge and returns it. */
export function installFakeBridge(platform = "linux"): FakeBridge {
  const fake = new FakeBridge();
  fake.platform = platform;
  resetPlatformCacheForTests();
  setBridgeForTests(fake);
  return fake;
}

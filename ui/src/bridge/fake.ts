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
      return (...args: unknown[]) =>
        this.invoke("client", prop, args, () => defaultClientAnswer(prop), true);
    },
  });

  readonly app: AppApi = {
    OpenFile: (path: string) => this.invoke("app", "OpenFile", [path], () => undefined, true) as Promise<void>,
  };

  readonly runtime: RuntimeApi = {
    EventsOnMultiple: (name, handler, max) => {
      this.calls.push({ target: "runtime", method: "EventsOnMultiple", args: [name, handler, max] });
      const list = this.handlers.get(name) ?? [];
      list.push(handler);
      this.handlers.set(name, list);
      return () => {
        const cur = this.handlers.get(name) ?? [];
        this.handlers.set(name, cur.filter((h) => h !== handler));
      };
    },
    EventsOff: (name, ...more) => {
      this.calls.push({ target: "runtime", method: "EventsOff", args: [name, ...more] });
      for (const n of [name, ...more]) this.handlers.delete(n);
    },
    WindowShow: () => void this.invoke("runtime", "WindowShow", [], () => undefined, false),
    WindowHide: () => void this.invoke("runtime", "WindowHide", [], () => undefined, false),
    WindowSetAlwaysOnTop: (on) => void this.invoke("runtime", "WindowSetAlwaysOnTop", [on], () => undefined, false),
    WindowGetSize: () => this.invoke("runtime", "WindowGetSize", [], () => ({ w: 1024, h: 768 }), true) as never,
    WindowSetSize: (w, h) => void this.invoke("runtime", "WindowSetSize", [w, h], () => undefined, false),
    WindowGetPosition: () => this.invoke("runtime", "WindowGetPosition", [], () => ({ x: 0, y: 0 }), true) as never,
    WindowSetPosition: (x, y) => void this.invoke("runtime", "WindowSetPosition", [x, y], () => undefined, false),
    WindowMaximise: () => void this.invoke("runtime", "WindowMaximise", [], () => { this.maximised = true; }, false),
    WindowUnmaximise: () => void this.invoke("runtime", "WindowUnmaximise", [], () => { this.maximised = false; }, false),
    WindowToggleMaximise: () => void this.invoke("runtime", "WindowToggleMaximise", [], () => { this.maximised = !this.maximised; }, false),
    WindowIsMaximised: () => this.invoke("runtime", "WindowIsMaximised", [], () => this.maximised, true) as Promise<boolean>,
    WindowMinimise: () => void this.invoke("runtime", "WindowMinimise", [], () => undefined, false),
    BrowserOpenURL: (url) => void this.invoke("runtime", "BrowserOpenURL", [url], () => undefined, false),
    Environment: () => this.invoke("runtime", "Environment", [], () => ({ platform: this.platform, arch: "amd64", buildType: "production" }), true) as never,
    Quit: () => void this.invoke("runtime", "Quit", [], () => undefined, false),
    ClipboardGetText: () => this.invoke("runtime", "ClipboardGetText", [], () => this.clipboardText, true) as Promise<string>,
  };
}

function defaultClientAnswer(method: string): unknown {
  switch (method) {
    case "HasSavedConfig":
      return false;
    case "GetSavedConfig":
      return Promise.reject("record not found");
    case "ListModels":
    case "ListAllSessions":
    case "GetHistoryMessageRecord":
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

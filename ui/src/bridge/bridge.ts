// The one module that touches the host's globals (window.go and
// window.runtime). Components import `client`, `app` and `runtime` from here;
// tests swap the whole bridge with setBridgeForTests.
import type { AppApi, Bridge, GeminiClientApi, RuntimeApi } from "./types";

interface HostWindow {
  go?: {
    main?: { App?: Partial<AppApi> };
    client?: { GeminiClient?: Partial<GeminiClientApi> };
  };
  runtime?: Partial<RuntimeApi>;
}

let override: Bridge | null = null;

function host(): HostWindow {
  return (typeof window === "undefined" ? {} : window) as unknown as HostWindow;
}

function missing(path: string): never {
  throw new Error(`${path} is not available`);
}

// Each call looks the function up at call time, so a host that binds its
// objects after this module loaded still works, and a test fake installed
// later takes effect at once.
function forward<T extends object>(
  resolve: () => Partial<T> | undefined,
  path: string,
  isAsync: (name: string) => boolean,
  isQuiet: (name: string) => boolean = () => false,
): T {
  return new Proxy({} as T, {
    get(_target, prop) {
      if (typeof prop !== "string") return undefined;
      return (...args: unknown[]) => {
        const target = resolve() as Record<string, unknown> | undefined;
        const fn = target?.[prop];
        if (isQuiet(prop)) return settleQuietly(`${path}.${prop}`, () => (fn as (...a: unknown[]) => unknown).apply(target, args));
        if (typeof fn !== "function") {
          if (isAsync(prop)) return Promise.reject(`${path}.${prop} is not available`);
          return missing(`${path}.${prop}`);
        }
        return (fn as (...a: unknown[]) => unknown).apply(target, args);
      };
    },
  });
}

/** Runs an operation whose answer nobody reads: a refusal or a missing host
 * is logged, never left as an unhandled rejection. */
function settleQuietly(name: string, run: () => unknown): Promise<void> {
  return new Promise<unknown>((resolve) => resolve(run())).then(
    () => undefined,
    (err: unknown) => console.warn(`${name}:`, err),
  );
}

// The runtime's operations that answer nothing.
const quietRuntime = new Set([
  "WindowShow",
  "WindowHide",
  "WindowSetAlwaysOnTop",
  "WindowSetSize",
  "WindowSetPosition",
  "WindowMaximise",
  "WindowUnmaximise",
  "WindowToggleMaximise",
  "WindowMinimise",
  "BrowserOpenURL",
  "Quit",
]);

const asyncRuntime = new Set(["WindowGetSize", "WindowGetPosition", "WindowIsMaximised", "Environment", "ClipboardGetText"]);

export const client: GeminiClientApi = forward<GeminiClientApi>(
  () => override?.client ?? host().go?.client?.GeminiClient,
  "go.client.GeminiClient",
  () => true,
);

export const app: AppApi = forward<AppApi>(
  () => override?.app ?? host().go?.main?.App,
  "go.main.App",
  () => true,
);

export const runtime: RuntimeApi = forward<RuntimeApi>(
  () => override?.runtime ?? host().runtime,
  "runtime",
  (name) => asyncRuntime.has(name),
  (name) => quietRuntime.has(name),
);

/** Replaces the host objects (tests, the dev harness); null restores them. */
export function setBridgeForTests(fake: Bridge | null): void {
  override = fake;
}

let platformPromise: Promise<string> | null = null;

/** The platform name the shell reports ("darwin" on macOS), asked once. */
export function platform(): Promise<string> {
  if (!platformPromise) {
    platformPromise = runtime.Environment().then(
      (env) => env?.platform ?? "",
      () => "",
    );
  }
  return platformPromise;
}

/** Forgets the cached platform answer (tests that change the fake's platform). */
export function resetPlatformCacheForTests(): void {
  platformPromise = null;
}

export type { Bridge };

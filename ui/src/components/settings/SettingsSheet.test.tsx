import { createRef } from "react";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import i18n from "@/i18n";
import { installFakeBridge, type FakeBridge } from "@/bridge/fake";
import type { ModelDetails, RequestSettings } from "@/bridge/types";
import type { HeldSettings, SavedSettings } from "@/features/settings/settingsForm";
import { SettingsSheet, type SettingsSheetHandle } from "./SettingsSheet";
import { changedSettings, newSettings, storedConfig } from "@/test/storedConfig";

const stored = storedConfig({
  ...changedSettings,
  provider: "acme",
  genSessionNameAfter: 3,
  maxOutputToken: 0,
  Harassment: 1,
  CivicIntegrity: 0,
});

// Rendering the sheets and dialogs is slow on a loaded machine; these tests
// assert behaviour, not speed.
vi.setConfig({ testTimeout: 30_000 });

/** Listed models as ListModelDetails answers, taking every setting. */
const details = (...names: string[]): ModelDetails[] =>
  names.map((name) => ({ name, displayName: "", preview: false, imageOutput: false, temperature: true, topP: true }));

let fake: FakeBridge;

beforeEach(async () => {
  fake = installFakeBridge();
  await act(() => i18n.changeLanguage("en"));
});

function setup(conf: HeldSettings | null, firstStart = false) {
  const ref = createRef<SettingsSheetHandle>();
  const saveConfig = vi.fn<(c: SavedSettings, r?: RequestSettings) => void>();
  render(<SettingsSheet ref={ref} conf={conf} firstStart={firstStart} saveConfig={saveConfig} />);
  act(() => ref.current!.open());
  const dialog = screen.getByRole("dialog");
  return { ref, saveConfig, dialog };
}

const field = (dialog: HTMLElement, label: string) => within(dialog).getByLabelText(label) as HTMLInputElement;

/** Opens a select by keyboard and returns the offered option texts. */
async function openOptions(trigger: HTMLElement): Promise<string[]> {
  trigger.focus();
  fireEvent.keyDown(trigger, { key: "Enter" });
  const options = await screen.findAllByRole("option");
  return options.map((o) => o.textContent ?? "");
}

function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe("SettingsSheet, first start", () => {
  it("shows the defaults, no cancel button and a disabled empty model list", () => {
    const { dialog } = setup(null, true);
    expect(within(dialog).getByText("Settings")).toBeInTheDocument();
    expect(within(dialog).queryByRole("button", { name: "Cancel" })).toBeNull();
    expect(within(dialog).getByRole("button", { name: "Save" })).toBeDisabled();
    for (const label of ["Provider", "Api key", "Endpoint URL", "System Role Setting"]) {
      expect(field(dialog, label)).toHaveValue("");
    }
    expect(field(dialog, "Api key")).toHaveAttribute("type", "password");
    const model = within(dialog).getByRole("combobox", { name: "Model" });
    expect(model).toBeDisabled();
    expect(model).toHaveTextContent("gemini-flash-latest");
    expect(field(dialog, "temperature")).toHaveValue(0.7);
    expect(field(dialog, "TopP")).toHaveValue(0.95);
    expect(field(dialog, "Max Output Tokens")).toHaveValue(65536);
    expect(within(dialog).getByTestId("threshold-Harassment")).toHaveTextContent("Default Model");
    expect(within(dialog).getByTestId("threshold-CivicIntegrity")).toHaveTextContent("Block Most");
    expect(fake.callsOf("ListModelDetails")).toHaveLength(0);
  });

  it("a key of blanks enables save; blur lists models; save sends the defaults with a fresh uuid and closes", async () => {
    fake.respond("ListModelDetails", () => details("gemini-flash-latest", "gemini-2.5-pro"));
    const { dialog, saveConfig } = setup(null, true);
    const key = field(dialog, "Api key");
    fireEvent.change(key, { target: { value: " " } });
    expect(within(dialog).getByRole("button", { name: "Save" })).toBeEnabled();
    fireEvent.change(key, { target: { value: "new-key" } });
    fireEvent.blur(key);
    expect(fake.callsOf("ListModelDetails")).toEqual([["new-key"]]);
    await waitFor(() => expect(within(dialog).getByRole("combobox", { name: "Model" })).toBeEnabled());

    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(saveConfig).toHaveBeenCalledTimes(1);
    const sent = saveConfig.mock.calls[0]![0];
    expect(sent.uuid).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(Math.abs(sent.lastModified - Date.now())).toBeLessThan(5000);
    expect(sent).toMatchObject({
      apikey: "new-key",
      provider: "",
      endPoint: "",
      systemInstruction: "",
      defaultModel: "gemini-flash-latest",
      ...newSettings,
    });
    // A new configuration leaves sampling to the model and does not let
    // Google store its requests.
    expect(saveConfig.mock.calls[0]![1]).toEqual({
      uuid: sent.uuid,
      temperatureDefault: true,
      topPDefault: true,
      letGoogleStore: false,
      storeRefused: false,
      storeRefusedEndpoint: "",
    });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("closes only once the save is stored; a failed one keeps the edits and shows its error", async () => {
    const saves: Array<{ resolve: () => void; reject: (text: string) => void }> = [];
    const ref = createRef<SettingsSheetHandle>();
    const saveConfig = vi.fn(() => new Promise<void>((resolve, reject) => saves.push({ resolve, reject })));
    render(<SettingsSheet ref={ref} conf={stored} firstStart={false} saveConfig={saveConfig} />);
    act(() => ref.current!.open());
    const dialog = screen.getByRole("dialog");
    fireEvent.change(field(dialog, "Provider"), { target: { value: "edited" } });
    const save = within(dialog).getByRole("button", { name: "Save" });
    fireEvent.click(save);
    // While the save is under way the sheet stays and takes no second save.
    await waitFor(() => expect(saves).toHaveLength(1));
    expect(save).toBeDisabled();
    fireEvent.click(save);
    expect(saveConfig).toHaveBeenCalledTimes(1);

    await act(async () => saves[0].reject("database is locked"));
    expect(within(dialog).getByRole("alert")).toHaveTextContent("Not saved: database is locked");
    expect(field(dialog, "Provider")).toHaveValue("edited");
    expect(screen.getByRole("dialog")).toBe(dialog);
    expect(save).toBeEnabled();

    fireEvent.click(save);
    await waitFor(() => expect(saves).toHaveLength(2));
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect(saveConfig.mock.calls[1]).toEqual([expect.objectContaining({ provider: "edited" }), expect.objectContaining({ uuid: stored.uuid })]);
    expect(screen.getByRole("dialog")).toBe(dialog);
    await act(async () => saves[1].resolve());
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  const NO_KEYRING = "the Secret Service is not reachable: The name org.freedesktop.secrets was not provided by any .service files";
  const DISMISSED = "the keyring stayed locked: the unlock prompt was dismissed";
  const MISSING_TEXT = /^No keyring service was found.*GNOME Keyring, KWallet, or KeePassXC with its Secret Service integration/;
  const DISMISSED_TEXT = /^The keyring is locked and its unlock prompt was dismissed/;

  it.each<[string, string, RegExp | null]>([
    ["no keyring service", NO_KEYRING, MISSING_TEXT],
    ["a dismissed unlock prompt", DISMISSED, DISMISSED_TEXT],
    ["another reading error says nothing", "record not found", null],
  ])("opened after the stored settings could not be read: %s", (_n, reason, shown) => {
    const ref = createRef<SettingsSheetHandle>();
    render(<SettingsSheet ref={ref} conf={null} firstStart={false} saveConfig={vi.fn()} />);
    act(() => ref.current!.open(reason));
    const alert = within(screen.getByRole("dialog")).queryByRole("alert");
    if (shown === null) expect(alert).toBeNull();
    else expect(alert?.textContent).toMatch(shown);
  });

  it.each<[string, string, RegExp]>([
    ["no keyring service", NO_KEYRING, MISSING_TEXT],
    ["a dismissed unlock prompt", DISMISSED, DISMISSED_TEXT],
  ])("a save the keyring refuses (%s) is explained and keeps the edits", async (_n, reason, shown) => {
    const ref = createRef<SettingsSheetHandle>();
    const saveConfig = vi.fn(() => Promise.reject(reason));
    render(<SettingsSheet ref={ref} conf={null} firstStart={true} saveConfig={saveConfig} />);
    act(() => ref.current!.open(NO_KEYRING));
    const dialog = screen.getByRole("dialog");
    fireEvent.change(field(dialog, "Api key"), { target: { value: "typed-key" } });
    fireEvent.change(field(dialog, "Provider"), { target: { value: "typed provider" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await waitFor(() => expect(within(dialog).getByTestId("save-error")).toBeInTheDocument());
    const alerts = within(dialog).getAllByRole("alert");
    expect(alerts).toHaveLength(1);
    expect(alerts[0].textContent?.replace(/^Not saved: /, "")).toMatch(shown);
    expect(field(dialog, "Api key")).toHaveValue("typed-key");
    expect(field(dialog, "Provider")).toHaveValue("typed provider");
  });

  it("an empty key field does not list models on blur", () => {
    const { dialog } = setup(null, true);
    fireEvent.blur(field(dialog, "Api key"));
    expect(fake.callsOf("ListModelDetails")).toHaveLength(0);
  });
});

describe("SettingsSheet with stored settings", () => {
  it("opens with the stored values and the zero rules, and lists models with the stored key", async () => {
    fake.respond("ListModelDetails", () => details("gemini-2.0-flash"));
    const { dialog } = setup(stored);
    expect(fake.callsOf("ListModelDetails")).toEqual([["stored-key"]]);
    expect(field(dialog, "Provider")).toHaveValue("acme");
    expect(field(dialog, "Api key")).toHaveValue("stored-key");
    expect(field(dialog, "Max Output Tokens")).toHaveValue(65536);
    expect(within(dialog).getByTestId("threshold-Harassment")).toHaveTextContent("Off");
    expect(within(dialog).getByTestId("threshold-HateSpeech")).toHaveTextContent("Default Model");
    expect(within(dialog).getByTestId("threshold-CivicIntegrity")).toHaveTextContent("Block Most");
    // The stored model stays shown although the list lacks it.
    await waitFor(() => expect(within(dialog).getByRole("combobox", { name: "Model" })).toBeEnabled());
    expect(within(dialog).getByRole("combobox", { name: "Model" })).toHaveTextContent("gemini-2.5-pro");
    expect(within(dialog).getByRole("button", { name: "Cancel" })).toBeInTheDocument();
  });

  it("saves typed values clamped to the API's ranges, the leading digits of the output limit and the stored uuid", () => {
    const { dialog, saveConfig } = setup(stored);
    fireEvent.change(field(dialog, "temperature"), { target: { value: "3" } });
    // Typing does not move the slider, which keeps its opening position.
    expect(within(dialog).getAllByRole("slider")[0]).toHaveAttribute("aria-valuenow", "1.2");
    fireEvent.change(field(dialog, "TopP"), { target: { value: "" } });
    fireEvent.change(field(dialog, "Max Output Tokens"), { target: { value: "2.5" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    const sent = saveConfig.mock.calls[0]![0];
    expect(sent).toMatchObject({
      uuid: stored.uuid,
      temprature: 2,
      topP: null,
      maxOutputToken: 2,
      autoGenSessionName: false,
      genSessionNameAfter: 3,
      sessionLoadModel: 2,
      newSessionModelUseDefault: false,
      CivicIntegrity: 5,
    });
    expect(sent).not.toHaveProperty("id");
    expect(sent).not.toHaveProperty("default");
    expect(JSON.stringify(sent)).toContain('"topP":null');
  });

  it("an emptied output limit is sent as null", () => {
    const { dialog, saveConfig } = setup(stored);
    fireEvent.change(field(dialog, "Max Output Tokens"), { target: { value: "" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(saveConfig.mock.calls[0]![0].maxOutputToken).toBeNull();
  });

  it("the title count select is disabled while automatic titles are off", () => {
    const { dialog } = setup(stored);
    const count = within(dialog).getByRole("combobox", { name: "turns" });
    expect(count).toBeDisabled();
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Auto-generate session name after" }));
    expect(count).toBeEnabled();
  });

  it("cancel discards edits: the next opening shows the held settings again", async () => {
    const { dialog, ref, saveConfig } = setup(stored);
    fireEvent.change(field(dialog, "Provider"), { target: { value: "edited" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    act(() => ref.current!.open());
    expect(field(screen.getByRole("dialog"), "Provider")).toHaveValue("acme");
    expect(saveConfig).not.toHaveBeenCalled();
  });

  it("Escape closes the sheet, also in first-start mode", async () => {
    const user = userEvent.setup();
    setup(null, true);
    await user.keyboard("{Escape}");
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("the model list answer that arrives last wins", async () => {
    const first = deferred<ModelDetails[]>();
    const second = deferred<ModelDetails[]>();
    const answers = [first.promise, second.promise];
    fake.respond("ListModelDetails", () => answers.shift());
    const { dialog } = setup(stored);
    const key = field(dialog, "Api key");
    fireEvent.change(key, { target: { value: "other-key" } });
    fireEvent.blur(key);
    expect(fake.callsOf("ListModelDetails")).toEqual([["stored-key"], ["other-key"]]);
    await act(async () => second.resolve(details("from-other-key")));
    await act(async () => first.resolve(details("from-stored-key", "second")));
    expect(await openOptions(within(dialog).getByRole("combobox", { name: "Model" }))).toEqual(["from-stored-key", "second"]);
  });

  it("a failed model list leaves the list as it was", async () => {
    fake.respond("ListModelDetails", () => details("a", "b"));
    const { dialog } = setup(stored);
    await waitFor(() => expect(within(dialog).getByRole("combobox", { name: "Model" })).toBeEnabled());
    fake.reject("ListModelDetails", "API key not valid");
    fireEvent.blur(field(dialog, "Api key"));
    await act(async () => {});
    expect(await openOptions(within(dialog).getByRole("combobox", { name: "Model" }))).toEqual(["a", "b"]);
  });

  it("an answer arriving after the sheet closed is dropped", async () => {
    const late = deferred<ModelDetails[]>();
    fake.respond("ListModelDetails", () => late.promise);
    const { dialog, ref } = setup(stored);
    fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fake.respond("ListModelDetails", () => new Promise(() => {}));
    act(() => ref.current!.open());
    await act(async () => late.resolve(details("late")));
    expect(within(screen.getByRole("dialog")).getByRole("combobox", { name: "Model" })).toBeDisabled();
  });
});

describe("SettingsSheet request settings", () => {
  const held = (r: Partial<RequestSettings> = {}): RequestSettings => ({
    uuid: stored.uuid,
    temperatureDefault: false,
    topPDefault: false,
    letGoogleStore: false,
    storeRefused: false,
    storeRefusedEndpoint: "",
    ...r,
  });
  const modelDefault = (dialog: HTMLElement, name: string) => within(dialog).getByRole("checkbox", { name: `${name}: Model's default` });

  it("a first start leaves both sampling values to the model: switches on, fields at rest until switched off", () => {
    const { dialog } = setup(null, true);
    for (const [name, label] of [
      ["temperature", "temperature"],
      ["TopP", "TopP"],
    ] as const) {
      const box = modelDefault(dialog, name);
      expect(box).toBeChecked();
      expect(field(dialog, label)).toBeDisabled();
      fireEvent.click(box);
      expect(box).not.toBeChecked();
      expect(field(dialog, label)).toBeEnabled();
    }
    expect(within(dialog).getByRole("checkbox", { name: "Let Google store my requests" })).not.toBeChecked();
    expect(fake.callsOf("GetRequestSettings")).toHaveLength(0);
  });

  it.each<[string, Partial<RequestSettings>, boolean, boolean, boolean]>([
    ["a config stored before the switches sends its values", {}, false, false, false],
    ["stored switches", { temperatureDefault: true, letGoogleStore: true }, true, false, true],
  ])("%s", async (_name, stored_, temperature, topP, store) => {
    fake.respond("GetRequestSettings", () => held(stored_));
    const { dialog, saveConfig } = setup(stored);
    expect(fake.callsOf("GetRequestSettings")).toEqual([[stored.uuid]]);
    await waitFor(() => expect(modelDefault(dialog, "temperature").getAttribute("data-state")).toBe(temperature ? "checked" : "unchecked"));
    expect(modelDefault(dialog, "TopP").getAttribute("data-state")).toBe(topP ? "checked" : "unchecked");
    expect(field(dialog, "temperature").disabled).toBe(temperature);
    fireEvent.click(within(dialog).getByRole("checkbox", { name: "Let Google store my requests" }));
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(saveConfig.mock.calls[0]![1]).toEqual(held({ temperatureDefault: temperature, topPDefault: topP, letGoogleStore: !store }));
    // The record keeps its stored values either way.
    expect(saveConfig.mock.calls[0]![0]).toMatchObject({ temprature: 1.2, topP: 0.5 });
  });

  it("the model list shows names beside ids, marks image models, and says when the chosen model takes no sampling values", async () => {
    fake.respond("ListModelDetails", () => [
      { name: "gemini-3.8-flash", displayName: "Gemini 3.8 Flash", preview: false, imageOutput: false, temperature: true, topP: true },
      { name: "gemini-4-argon", displayName: "Gemini 4 Argon", preview: false, imageOutput: false, temperature: false, topP: false },
      { name: "gemini-nano-banana-2.1", displayName: "Nano Banana 2.1", preview: false, imageOutput: true, temperature: true, topP: true },
    ]);
    const { dialog } = setup(storedConfig({ defaultModel: "gemini-3.8-flash" }));
    const model = within(dialog).getByRole("combobox", { name: "Model" });
    await waitFor(() => expect(model).toBeEnabled());
    expect(within(dialog).queryByTestId("temperature-refused")).toBeNull();
    expect(await openOptions(model)).toEqual([
      "gemini-3.8-flashGemini 3.8 Flash",
      "gemini-4-argonGemini 4 Argon",
      "gemini-nano-banana-2.1Nano Banana 2.1image",
    ]);
    fireEvent.click(screen.getByRole("option", { name: /gemini-4-argon/ }));
    await waitFor(() =>
      expect(within(dialog).getByTestId("temperature-refused")).toHaveTextContent("gemini-4-argon does not take a temperature: none is sent"),
    );
    expect(within(dialog).getByTestId("TopP-refused")).toHaveTextContent("gemini-4-argon does not take a top-p");
  });

  it("civic integrity no longer applies: its slider rests at the stored value and says so", () => {
    const { dialog, saveConfig } = setup(storedConfig({ CivicIntegrity: 3 }));
    expect(within(dialog).getByTestId("retired-CivicIntegrity")).toHaveTextContent("No longer applies");
    // Temperature, top-p, then the categories in order: civic integrity last.
    const sliders = within(dialog).getAllByRole("slider");
    expect(sliders).toHaveLength(7);
    expect(sliders[6]).toHaveAttribute("data-disabled");
    expect(sliders[2]).not.toHaveAttribute("data-disabled");
    expect(within(dialog).queryByTestId("retired-Harassment")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(saveConfig.mock.calls[0]![0].CivicIntegrity).toBe(3);
  });

  it("an endpoint that refused the storage field is named under the setting while it is the endpoint in the form", async () => {
    fake.respond("GetRequestSettings", () => held({ storeRefused: true, storeRefusedEndpoint: "http://127.0.0.1:9" }));
    const { dialog, saveConfig } = setup(stored);
    await waitFor(() => expect(within(dialog).getByTestId("store-not-supported")).toHaveTextContent("This endpoint does not support this setting"));
    fireEvent.change(field(dialog, "Endpoint URL"), { target: { value: "https://other.example" } });
    expect(within(dialog).queryByTestId("store-not-supported")).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    expect(saveConfig.mock.calls[0]![1]).toMatchObject({ storeRefused: true, storeRefusedEndpoint: "http://127.0.0.1:9" });
  });
});

describe("backup and restore", () => {
  it("backs up and restores through the engine, showing what happened", async () => {
    fake.respond("BackupAll", () => "/home/u/kestrel-backup.json");
    const { dialog } = setup(storedConfig());
    fireEvent.click(within(dialog).getByText("Back up all conversations"));
    await waitFor(() => expect(within(dialog).getByTestId("backup-status").textContent).toBe("Backup saved to /home/u/kestrel-backup.json"));

    fake.respond("RestoreBackup", () => ({ sessions: 2, messages: 14 }));
    fireEvent.click(within(dialog).getByText("Restore from backup"));
    await waitFor(() => expect(within(dialog).getByTestId("backup-status").textContent).toBe("Restored 2 conversations and 14 messages"));

    fake.reject("RestoreBackup", "the backup file is damaged or incomplete; nothing was restored");
    fireEvent.click(within(dialog).getByText("Restore from backup"));
    await waitFor(() =>
      expect(within(dialog).getByTestId("backup-status").textContent).toBe("the backup file is damaged or incomplete; nothing was restored"),
    );
    expect(fake.callsOf("BackupAll")).toHaveLength(1);
    expect(fake.callsOf("RestoreBackup")).toHaveLength(2);
  });

  it("is not offered on first start", () => {
    const { dialog } = setup(null, true);
    expect(within(dialog).queryByTestId("backup-buttons")).toBeNull();
  });
});

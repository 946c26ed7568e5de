import { useEffect, useId, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import { client, runtime } from "@/bridge/bridge";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { RadioGroup, RadioGroupItem } from "@/components/ui/radio-group";
import { ScrollArea } from "@/components/ui/scroll-area";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { SheetFooter } from "@/components/ui/sheet";
import { Slider } from "@/components/ui/slider";
import { Textarea } from "@/components/ui/textarea";
import type { ModelDetails, RequestSettings } from "@/bridge/types";
import {
  buildRequestSettings,
  buildSavedSettings,
  canSave,
  findModel,
  harmCategories,
  harmThresholdLabelKey,
  initialFormState,
  isRequestSettings,
  parseNumberBox,
  retiredHarmCategories,
  storeRefusedHere,
  withRequestSettings,
  type HarmThreshold,
  type HeldSettings,
  type SavedSettings,
  type SettingsFormState,
} from "@/features/settings/settingsForm";
import { keyringProblem } from "@/features/settings/keyring";
import { uuidV4 } from "@/lib/uuid";
import { ShortcutList } from "./ShortcutList";

export interface SettingsFormProps {
  /** False once the sheet is closing; later model-list answers are dropped. */
  open: boolean;
  conf: HeldSettings | null;
  firstStart: boolean;
  /** A save is under way: the save button waits for it. */
  saving?: boolean;
  /** The error of the last save that failed, "" when none. */
  saveError?: string;
  /** Why the stored settings could not be read at start-up, "" when they were. */
  startError?: string;
  /** The config record and the request settings saved beside it. */
  onSave: (config: SavedSettings, requestSettings: RequestSettings) => void;
  onCancel: () => void;
}

/** The host's clipboard, read by the fields' macOS paste shortcut. */
const readClipboard = () => runtime.ClipboardGetText();

function PanelHeading({ children }: { children: ReactNode }) {
  return (
    <div className="flex items-center gap-2 py-1 text-xs text-gray-500">
      <div className="h-px flex-1 bg-gray-200" />
      <span>{children}</span>
      <div className="h-px flex-1 bg-gray-200" />
    </div>
  );
}

function Field({ label, htmlFor, children }: { label: ReactNode; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-2">
      <Label htmlFor={htmlFor} className="text-gray-700">
        {label}
      </Label>
      {children}
    </div>
  );
}

/**
 * The settings form. It is built afresh each time the sheet opens, from the
 * held settings or the defaults; closing discards it.
 */
// A radio row choosing which model a session uses, followed by "the model".
function ModelChoice({
  label,
  idPrefix,
  value,
  onChange,
  options,
}: {
  label: string;
  idPrefix: string;
  value: string;
  onChange: (value: string) => void;
  options: ReadonlyArray<readonly [value: string, labelKey: string]>;
}) {
  const { t } = useTranslation();
  return (
    <Field label={label}>
      <div className="flex flex-wrap items-center gap-3 text-sm">
        <RadioGroup className="flex flex-wrap gap-3" value={value} onValueChange={onChange} aria-label={label}>
          {options.map(([optionValue, key]) => (
            <div key={optionValue} className="flex items-center gap-1.5">
              <RadioGroupItem value={optionValue} id={`${idPrefix}-${optionValue}`} />
              <Label htmlFor={`${idPrefix}-${optionValue}`} className="font-normal">
                {t(key)}
              </Label>
            </div>
          ))}
        </RadioGroup>
        <span className="text-gray-600">{t("theModel")}</span>
      </div>
    </Field>
  );
}

export function SettingsForm({ open, conf, firstStart, saving = false, saveError = "", startError = "", onSave, onCancel }: SettingsFormProps) {
  const { t } = useTranslation();
  // A keyring failure is explained in the user's language; until a save
  // tells otherwise, the one that kept the stored settings from being read.
  const keyring = saveError !== "" ? keyringProblem(saveError) : keyringProblem(startError);
  const id = useId();
  const [form, setForm] = useState<SettingsFormState>(() => initialFormState(conf));
  const [models, setModels] = useState<ModelDetails[]>([]);
  // The request settings stored beside the held config, once read.
  const [heldRequest, setHeldRequest] = useState<RequestSettings | null>(null);
  // Slider start positions: typing in a number box does not move its slider.
  const [sliderStart] = useState(() => ({ temprature: form.temprature ?? 0, topP: form.topP ?? 0 }));
  // Model list answers that arrive after the form has gone are dropped.
  const live = useRef(true);

  const set = <K extends keyof SettingsFormState>(key: K, value: SettingsFormState[K]) => setForm((f) => ({ ...f, [key]: value }));

  const fetchModels = (apikey: string) => {
    client.ListModelDetails(apikey).then(
      (list) => {
        if (live.current && Array.isArray(list)) setModels(list.filter((m) => typeof m?.name === "string"));
      },
      () => {},
    );
  };

  useEffect(() => {
    live.current = true;
    if (conf) {
      fetchModels(conf.apikey);
      client.GetRequestSettings(conf.uuid).then(
        (stored) => {
          if (!live.current || !isRequestSettings(stored)) return;
          setHeldRequest(stored);
          setForm((f) => withRequestSettings(f, stored));
        },
        () => {},
      );
    }
    return () => {
      live.current = false;
    };
    // Only on opening: the form is remounted for each opening.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (!open) live.current = false;
  }, [open]);

  const save = () => {
    if (!canSave(form) || saving) return;
    const saved = buildSavedSettings(form, conf, Date.now(), uuidV4);
    onSave(saved, buildRequestSettings(form, saved.uuid, heldRequest));
  };
  const selected = findModel(models, form.defaultModel);
  const refusedStore = storeRefusedHere(heldRequest, form.endPoint);

  return (
    <>
      <ScrollArea className="min-h-0 flex-1 px-4">
        <div className="grid grid-cols-1 gap-4 pb-4 sm:grid-cols-2">
          <section className="flex flex-col gap-4 rounded-lg border border-gray-200 p-4" aria-label={t("basicSetup")}>
            <PanelHeading>{t("basicSetup")}</PanelHeading>

            <Field label={t("privoder")} htmlFor={`${id}-provider`}>
              <Input
                id={`${id}-provider`}
                placeholder={t("enterYourGeminiProvider")}
                value={form.provider}
                onChange={(e) => set("provider", e.target.value)}
                customPaste={(v) => set("provider", v)}
                readClipboard={readClipboard}
              />
            </Field>

            <Field label="Api key" htmlFor={`${id}-apikey`}>
              <Input
                id={`${id}-apikey`}
                type="password"
                autoComplete="off"
                spellCheck={false}
                placeholder={t("enterApiKey")}
                value={form.apikey}
                onChange={(e) => set("apikey", e.target.value)}
                customPaste={(v) => set("apikey", v)}
                readClipboard={readClipboard}
                onBlur={(e) => {
                  if (e.target.value !== "") fetchModels(e.target.value);
                }}
              />
            </Field>

            <Field label={t("endPoint")} htmlFor={`${id}-endpoint`}>
              <Input
                id={`${id}-endpoint`}
                placeholder={t("enterYourEndPoint")}
                value={form.endPoint}
                onChange={(e) => set("endPoint", e.target.value)}
                customPaste={(v) => set("endPoint", v)}
                readClipboard={readClipboard}
              />
            </Field>

            <Field label={t("model")} htmlFor={`${id}-model`}>
              <Select value={form.defaultModel} onValueChange={(v) => set("defaultModel", v)} disabled={models.length === 0}>
                <SelectTrigger id={`${id}-model`} aria-label={t("model")}>
                  {/* The chosen model shows even when the list lacks it. */}
                  <SelectValue placeholder={t("selectModel")}>{form.defaultModel || undefined}</SelectValue>
                </SelectTrigger>
                <SelectContent>
                  {models.map((m) => (
                    <SelectItem key={m.name} value={m.name} data-model={m.name}>
                      {m.name}
                      {m.displayName !== "" && <span className="ml-2 text-xs text-gray-500">{m.displayName}</span>}
                      {m.imageOutput && (
                        <span className="ml-2 rounded bg-blue-50 px-1 text-xs text-blue-700" data-testid="image-model">
                          {t("imageOutputModel")}
                        </span>
                      )}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
            </Field>

            <Field label={t("systemInstruction")} htmlFor={`${id}-instruction`}>
              <Textarea
                id={`${id}-instruction`}
                className="w-full resize-none"
                placeholder={t("enterYourSystemInstruction")}
                value={form.systemInstruction}
                onChange={(e) => set("systemInstruction", e.target.value)}
                CustomPaste={(v) => set("systemInstruction", v)}
                readClipboard={readClipboard}
              />
            </Field>

            <ModelChoice
              label={t("historySessionUse")}
              idPrefix={`${id}-load`}
              value={form.sessionLoadModel}
              onChange={(v) => set("sessionLoadModel", v)}
              options={[
                ["0", "Default"],
                ["1", "sesssionRecorded"],
                ["2", "lastUsed"],
              ]}
            />

            <ModelChoice
              label={t("createNewSessionUse")}
              idPrefix={`${id}-new`}
              value={String(form.newSessionModelUseDefault)}
              onChange={(v) => set("newSessionModelUseDefault", v === "true")}
              options={[
                ["true", "Default"],
                ["false", "lastUsed"],
              ]}
            />

            <div className="flex flex-wrap items-center gap-2 text-sm">
              <Checkbox id={`${id}-autotitle`} checked={form.autoGenSessionName} onCheckedChange={(c) => set("autoGenSessionName", c === true)} />
              <Label htmlFor={`${id}-autotitle`} className="text-gray-700">
                {t("autoGenSessionNameAfter")}
              </Label>
              <Select value={form.genSessionNameAfter} onValueChange={(v) => set("genSessionNameAfter", v)} disabled={!form.autoGenSessionName}>
                <SelectTrigger className="h-8" aria-label={t("turnsTalks")}>
                  <SelectValue />
                </SelectTrigger>
                <SelectContent>
                  {["1", "2", "3", "4"].map((n) => (
                    <SelectItem key={n} value={n}>
                      {n}
                    </SelectItem>
                  ))}
                </SelectContent>
              </Select>
              <span className="text-gray-700">{t("turnsTalks")}</span>
            </div>

            <Field label={t("maxOutputTokens")} htmlFor={`${id}-maxout`}>
              <Input
                id={`${id}-maxout`}
                type="number"
                className="w-1/4"
                value={form.maxOutputToken}
                onChange={(e) => set("maxOutputToken", e.target.value)}
                customPaste={(v) => set("maxOutputToken", v)}
                readClipboard={readClipboard}
              />
            </Field>
          </section>

          <section className="flex flex-col gap-4 rounded-lg border border-gray-200 p-4" aria-label={t("adjustParamter")}>
            <PanelHeading>{t("adjustParamter")}</PanelHeading>

            <NumberSlider
              id={`${id}-temperature`}
              label="temperature"
              min={0}
              max={2}
              step={0.1}
              start={sliderStart.temprature}
              value={form.temprature}
              onChange={(v) => set("temprature", v)}
              modelDefault={form.temperatureDefault}
              onModelDefault={(on) => set("temperatureDefault", on)}
              refusedBy={selected && !selected.temperature ? t("modelTakesNoTemperature", { model: selected.name }) : ""}
            />
            <NumberSlider
              id={`${id}-topp`}
              label=" TopP"
              min={0}
              max={1}
              step={0.05}
              start={sliderStart.topP}
              value={form.topP}
              onChange={(v) => set("topP", v)}
              modelDefault={form.topPDefault}
              onModelDefault={(on) => set("topPDefault", on)}
              refusedBy={selected && !selected.topP ? t("modelTakesNoTopP", { model: selected.name }) : ""}
            />

            <PanelHeading>{t("securityetting")}</PanelHeading>
            {harmCategories.map((category) => (
              <div key={category} className="flex flex-col gap-2">
                <Label className="text-gray-700">{t(category)}</Label>
                <div className="flex items-center gap-3">
                  <Slider
                    aria-label={t(category)}
                    min={0}
                    max={5}
                    step={1}
                    value={[form[category]]}
                    onValueChange={([v]) => set(category, v ?? 0)}
                    disabled={retiredHarmCategories.has(category)}
                  />
                  <span className="w-24 shrink-0 select-none text-xs font-light text-gray-500" data-testid={`threshold-${category}`}>
                    {t(harmThresholdLabelKey[form[category] as HarmThreshold] ?? "")}
                  </span>
                </div>
                {retiredHarmCategories.has(category) && (
                  <p className="text-xs text-amber-700" data-testid={`retired-${category}`}>
                    {t("civicIntegrityRetired")}
                  </p>
                )}
              </div>
            ))}

            <PanelHeading>{t("privacy")}</PanelHeading>
            <div className="flex flex-col gap-1 text-sm">
              <div className="flex items-center gap-2">
                <Checkbox id={`${id}-store`} checked={form.letGoogleStore} onCheckedChange={(c) => set("letGoogleStore", c === true)} />
                <Label htmlFor={`${id}-store`} className="text-gray-700">
                  {t("letGoogleStore")}
                </Label>
              </div>
              <p className="text-xs text-gray-500">{t("letGoogleStoreHint")}</p>
              {refusedStore && (
                <p className="text-xs text-amber-700" data-testid="store-not-supported">
                  {t("storeNotSupported")}
                </p>
              )}
            </div>
          </section>

          <ShortcutList />
        </div>
      </ScrollArea>

      <SheetFooter className="flex-row justify-end gap-4">
        <Button type="button" className="w-20 bg-green-600 text-white hover:bg-green-700" disabled={!canSave(form) || saving} onClick={save}>
          {t("save")}
        </Button>
        {!firstStart && (
          <Button type="button" variant="outline" className="w-20" onClick={onCancel}>
            {t("cancel")}
          </Button>
        )}
      </SheetFooter>
      {saveError !== "" && (
        <p role="alert" className="break-words px-4 pb-2 text-right text-xs text-red-600 dark:text-red-400" data-testid="save-error">
          {t("notSaved")}
          {keyring !== null ? t(keyring) : saveError}
        </p>
      )}
      {saveError === "" && keyring !== null && (
        <p role="alert" className="break-words px-4 pb-2 text-right text-xs text-red-600" data-testid="keyring-error">
          {t(keyring)}
        </p>
      )}
    </>
  );
}

interface NumberSliderProps {
  id: string;
  label: string;
  min: number;
  max: number;
  step: number;
  start: number;
  value: number | null;
  onChange: (value: number | null) => void;
  /** "The model's default" is on: no value is sent, the slider rests. */
  modelDefault: boolean;
  onModelDefault: (on: boolean) => void;
  /** Why the selected model gets no value at all, "" when it takes one. */
  refusedBy: string;
}

/**
 * A slider with a number box. Dragging sets the value, which the box shows;
 * typing sets the value without moving the slider, and is not limited to the
 * slider's range. An empty box holds no number.
 */
function NumberSlider({ id, label, min, max, step, start, value, onChange, modelDefault, onModelDefault, refusedBy }: NumberSliderProps) {
  const { t } = useTranslation();
  const name = label.trim();
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between gap-2">
        <Label htmlFor={id} className="whitespace-pre text-gray-700">
          {label}
        </Label>
        <div className="flex items-center gap-1.5 text-xs">
          <Checkbox
            id={`${id}-default`}
            aria-label={`${name}: ${t("useModelDefault")}`}
            checked={modelDefault}
            onCheckedChange={(c) => onModelDefault(c === true)}
          />
          <Label htmlFor={`${id}-default`} className="font-normal text-gray-600" aria-hidden="true">
            {t("useModelDefault")}
          </Label>
        </div>
      </div>
      <div className="flex items-center gap-3">
        <Slider
          aria-label={`${name} slider`}
          min={min}
          max={max}
          step={step}
          defaultValue={[start]}
          onValueChange={([v]) => onChange(v ?? null)}
          disabled={modelDefault}
        />
        <Input
          id={id}
          type="number"
          className="w-24 shrink-0"
          step={step}
          value={value ?? ""}
          disabled={modelDefault}
          onChange={(e) => onChange(parseNumberBox(e.target.value))}
        />
      </div>
      {refusedBy !== "" && (
        <p className="text-xs text-amber-700" data-testid={`${name}-refused`}>
          {refusedBy}
        </p>
      )}
    </div>
  );
}

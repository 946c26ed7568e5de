import { useTranslation } from "react-i18next";
import { Textarea } from "@/components/ui/textarea";
import { readHostClipboard } from "@/features/settings/hostClipboard";
import type { SettingsFormModel } from "@/features/settings/useSettingsForm";
import { AutoTitleChoice } from "./AutoTitleChoice";
import { Field } from "./Field";
import { InputField } from "./InputField";
import { ModelChoice } from "./ModelChoice";
import { ModelSelect } from "./ModelSelect";
import { PanelHeading } from "./PanelHeading";

export interface BasicSetupPanelProps {
  /** Prefix of the panel's element ids. */
  id: string;
  editor: SettingsFormModel;
}

/** The first panel of the settings: where requests go, with which key and
 * model, the system instruction, the models sessions use, their titles and
 * the output limit. */
export function BasicSetupPanel({ id, editor }: BasicSetupPanelProps) {
  const { t } = useTranslation();
  const { form, set, models, fetchModels } = editor;
  return (
    <section className="flex flex-col gap-4 rounded-lg border border-gray-200 p-4" aria-label={t("basicSetup")}>
      <PanelHeading>{t("basicSetup")}</PanelHeading>

      <InputField
        label={t("privoder")}
        id={`${id}-provider`}
        placeholder={t("enterYourGeminiProvider")}
        value={form.provider}
        onChange={(v) => set("provider", v)}
      />

      <InputField
        label="Api key"
        id={`${id}-apikey`}
        type="password"
        autoComplete="off"
        spellCheck={false}
        placeholder={t("enterApiKey")}
        value={form.apikey}
        onChange={(v) => set("apikey", v)}
        onBlur={(e) => {
          if (e.target.value !== "") fetchModels(e.target.value);
        }}
      />

      <InputField
        label={t("endPoint")}
        id={`${id}-endpoint`}
        placeholder={t("enterYourEndPoint")}
        value={form.endPoint}
        onChange={(v) => set("endPoint", v)}
      />

      <ModelSelect id={`${id}-model`} value={form.defaultModel} onChange={(v) => set("defaultModel", v)} models={models} />

      <Field label={t("systemInstruction")} htmlFor={`${id}-instruction`}>
        <Textarea
          id={`${id}-instruction`}
          className="w-full resize-none"
          placeholder={t("enterYourSystemInstruction")}
          value={form.systemInstruction}
          onChange={(e) => set("systemInstruction", e.target.value)}
          CustomPaste={(v) => set("systemInstruction", v)}
          readClipboard={readHostClipboard}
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

      <AutoTitleChoice
        id={`${id}-autotitle`}
        on={form.autoGenSessionName}
        onOn={(on) => set("autoGenSessionName", on)}
        turns={form.genSessionNameAfter}
        onTurns={(v) => set("genSessionNameAfter", v)}
      />

      <InputField
        label={t("maxOutputTokens")}
        id={`${id}-maxout`}
        type="number"
        className="w-1/4"
        value={form.maxOutputToken}
        onChange={(v) => set("maxOutputToken", v)}
      />
    </section>
  );
}

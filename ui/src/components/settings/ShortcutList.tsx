import { useTranslation } from "react-i18next";
import { SHORTCUTS } from "@/lib/shortcuts";

/** The page's keyboard shortcuts, as the settings sheet lists them: the
 * same table the shortcut handler reads. */
export function ShortcutList() {
  const { t } = useTranslation();
  return (
    <section className="flex flex-col gap-2 rounded-lg border border-gray-200 p-4 sm:col-span-2" aria-label={t("keyboardShortcuts")}>
      <h3 className="text-xs text-gray-500">{t("keyboardShortcuts")}</h3>
      <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm" data-testid="shortcut-list">
        {SHORTCUTS.map((s) => (
          <div key={s.keys} className="contents" data-testid="shortcut-row">
            <dt>
              <kbd className="rounded border border-gray-300 bg-gray-50 px-1.5 py-0.5 font-mono text-xs text-gray-700">{s.keys}</kbd>
            </dt>
            <dd className="text-gray-700">{t(s.label)}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}

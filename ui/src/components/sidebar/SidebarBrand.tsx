import { useTranslation } from "react-i18next";
import { LOGO_DATA_URI } from "./logo";

/** The foot of the sidebar: the logo, the name and what the app is. */
export function SidebarBrand() {
  const { t } = useTranslation();
  return (
    <div className="pointer-events-none flex h-16 shrink-0 items-center gap-2 p-2">
      <img src={LOGO_DATA_URI} alt="Kestrel" width={48} height={48} className="h-12 w-12 shrink-0" />
      <div className="min-w-0 leading-tight">
        <div className="font-serif text-sm font-light">Kestrel</div>
        <div className="truncate text-xs font-light text-gray-500">{t("appDescription")}</div>
      </div>
    </div>
  );
}

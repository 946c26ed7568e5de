import { forwardRef } from "react";
import { useTranslation } from "react-i18next";
import { Search } from "lucide-react";
import { cn } from "@/lib/utils";

export interface SearchBoxProps {
  value: string;
  hidden: boolean;
  onChange: (value: string) => void;
  onFocus: () => void;
}

/** The sidebar's search box: it filters the sessions by name and searches the messages. */
export const SearchBox = forwardRef<HTMLInputElement, SearchBoxProps>(function SearchBox({ value, hidden, onChange, onFocus }, ref) {
  const { t } = useTranslation();
  return (
    <div
      className={cn(
        "mx-auto mb-2 mt-4 flex w-[90%] shrink-0 items-center rounded-md border border-gray-200 bg-background px-2 text-[11px] focus-within:ring-2 focus-within:ring-ring",
        hidden && "hidden",
      )}
    >
      <input
        ref={ref}
        type="search"
        className="h-7 min-w-0 flex-1 bg-transparent outline-none placeholder:text-gray-400"
        placeholder={t("search")}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onFocus={onFocus}
      />
      <Search className="h-3.5 w-3.5 shrink-0 opacity-50" aria-hidden />
    </div>
  );
});

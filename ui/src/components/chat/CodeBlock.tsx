import { memo } from "react";
import { useTranslation } from "react-i18next";
import { Highlight } from "prism-react-renderer";
import { writeClipboard } from "@/lib/clipboard";
import { knownLanguage, Prism } from "./markdown/languages";
import { codeTheme } from "./markdown/theme";

const MONO = 'ui-monospace, SFMono-Regular, Menlo, Monaco, Consolas, "Liberation Mono", "Courier New", monospace';

export interface CodeBlockProps {
  language: string;
  value: string;
  /** Its closing fence has not come yet: drawn as plain text, highlighted
   * once it closes. */
  open?: boolean;
}

const CODE = "kestrel-code m-0 block w-full whitespace-pre-wrap break-words bg-transparent p-[1em] text-[12px] leading-[1.5]";

/** A fenced code block: language label, copy button and the highlighted
 * code (plain when the language is empty or unknown, or the block is open). */
export const CodeBlock = memo(function CodeBlock({ language, value, open = false }: CodeBlockProps) {
  const { t } = useTranslation();
  const grammar = knownLanguage(language);
  return (
    <div className="flex w-[90%] flex-col" data-testid="code-block">
      <div className="flex items-center justify-between px-[1em] pt-2">
        <span className="font-serif text-xs font-semibold text-emerald-500">{language}</span>
        <button
          type="button"
          className="border-0 bg-transparent p-0 text-xs text-gray-400 hover:text-white"
          onClick={() => void writeClipboard(value)}
        >
          {t("copy")}
        </button>
      </div>
      {open ? (
        <code className={CODE} data-open="" style={{ color: codeTheme.plain.color, backgroundColor: "transparent", fontFamily: MONO, tabSize: 4 }}>
          {value}
        </code>
      ) : (
        <Highlight prism={Prism} theme={codeTheme} code={value} language={grammar || "plain"}>
          {({ tokens, getLineProps, getTokenProps, style }) => (
            <code className={CODE} style={{ ...style, backgroundColor: "transparent", fontFamily: MONO, tabSize: 4 }}>
              {tokens.map((line, i) => {
                const { key: _lineKey, ...lineProps } = getLineProps({ line }) as ReturnType<typeof getLineProps> & { key?: unknown };
                void _lineKey;
                return (
                  <span key={i} {...lineProps}>
                    {line.map((token, j) => {
                      const { key: _tokenKey, ...tokenProps } = getTokenProps({ token }) as ReturnType<typeof getTokenProps> & { key?: unknown };
                      void _tokenKey;
                      return <span key={j} {...tokenProps} />;
                    })}
                    {i < tokens.length - 1 ? "\n" : null}
                  </span>
                );
              })}
            </code>
          )}
        </Highlight>
      )}
    </div>
  );
});

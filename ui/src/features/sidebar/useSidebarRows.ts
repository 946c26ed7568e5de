import { useMemo, useRef } from "react";
import { useTranslation } from "react-i18next";
import type { Session } from "@/bridge/types";
import { OVERSCAN_PX, rowOffsets, rowWindow, type RowWindow } from "./rowWindow";
import { filterSidebarRows, labelSessions, type LabelledSession, type SidebarRow } from "./sessionRows";
import { SCROLL_STEP_PX, useScrollView } from "./useScrollView";

export interface SidebarRows {
  /** Every session with the label of its date group. */
  labelled: LabelledSession<Session>[];
  /** The rows the filter lets through, headers included. */
  rows: SidebarRow<Session>[];
  /** Which of `rows` are drawn for the list's view. */
  shown: RowWindow;
  /** The list's scrolling element. */
  viewportRef: React.RefObject<HTMLDivElement | null>;
}

/** The sidebar's rows for the sessions and the filter typed, and the part of
 * them drawn: only the rows near the view, the others are room above and
 * below them, so thousands of sessions cost what a screenful does. */
export function useSidebarRows(sessions: Session[], filter: string): SidebarRows {
  const { t } = useTranslation();
  // Labelling is done once per list, language and day; a keystroke in the
  // filter only matches names.
  const day = new Date().toDateString();
  const labelled = useMemo(() => labelSessions(sessions, t), [sessions, t, day]); // eslint-disable-line react-hooks/exhaustive-deps
  const rows = useMemo(() => filterSidebarRows(labelled, filter), [labelled, filter]);
  const offsets = useMemo(() => rowOffsets(rows), [rows]);
  const viewportRef = useRef<HTMLDivElement>(null);
  const view = useScrollView(viewportRef);
  const shown = rowWindow(offsets, view.top, view.height, OVERSCAN_PX + SCROLL_STEP_PX);
  return { labelled, rows, shown, viewportRef };
}

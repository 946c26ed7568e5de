import { useCallback, useLayoutEffect, useRef, useState } from "react";
import { client } from "@/bridge/bridge";
import type { FileInfo } from "@/bridge/types";
import { isLargePaste, makePasted, promptWithPasted, type PastedText } from "./pastedText";

export interface Draft {
  text: string;
  setText(text: string): void;
  /** The attached files, as chips. */
  files: FileInfo[];
  /** Pasted texts too long for the text area, in the order pasted. */
  pasted: PastedText[];
  /** The pasted text shown read-only, or null. */
  viewing: number | null;
  /** No text, typed or pasted. */
  empty: boolean;
  /** Takes a paste too long for the text area as a chip: false for a short one. */
  takePaste(text: string): boolean;
  removePasted(id: number): void;
  editPasted(id: number): void;
  toggleView(id: number): void;
  /** The prompt to send (typed text, then the pasted texts) with its files;
   * the draft is emptied. */
  take(): { prompt: string; files: FileInfo[] };
  /** Lets the user choose a file to attach. */
  attach(): Promise<void>;
  /** Removes an attached file (from the engine too). */
  deleteFile(path: string): void;
  /** Replaces the draft with an earlier prompt: its text, and its files
   * attached again (the draft's own chips are dropped). */
  edit(text: string, files: FileInfo[]): void;
  /** Empties the draft, dropping its chips and pasted texts. */
  clear(): void;
  /** Shows `text` and chips the engine still holds. */
  fill(text: string, files: FileInfo[]): void;
  /** `edit`, but only into an empty draft: false when it holds something. */
  offerAgain(text: string, files: FileInfo[]): boolean;
  /** The draft as last drawn holds no text, typed or pasted. */
  isEmpty(): boolean;
}

/** The composer's draft: typed text, pasted-text chips and attached files.
 * `focus` puts the caret back into the text area. */
export function useDraft(focus: () => void): Draft {
  const [text, setText] = useState("");
  const [files, setFiles] = useState<FileInfo[]>([]);
  const [pasted, setPasted] = useState<PastedText[]>([]);
  const [viewing, setViewing] = useState<number | null>(null);
  const nextPasteId = useRef(1);
  const focusRef = useRef(focus);
  // The draft as last drawn, for calls from outside the drawing.
  const chips = useRef(files);
  const typed = useRef(text);
  const held = useRef(pasted);
  useLayoutEffect(() => {
    focusRef.current = focus;
    chips.current = files;
    typed.current = text;
    held.current = pasted;
  });

  // A draft's text: into the text area, or a chip when it is too long for it.
  const putDraft = useCallback((prompt: string) => {
    setViewing(null);
    if (isLargePaste(prompt)) {
      setText("");
      setPasted([makePasted(nextPasteId.current++, prompt)]);
    } else {
      setText(prompt);
      setPasted([]);
    }
  }, []);

  const attachAgain = useCallback((attached: FileInfo[]) => {
    if (attached.length === 0) return;
    client.AttachFiles(attached.map((f) => f.path)).then(
      (added) => setFiles((list) => [...list, ...(added ?? [])]),
      () => {},
    );
  }, []);

  const dropChips = useCallback(() => {
    for (const f of chips.current) void client.DeleteFile(f.path).catch(() => {});
  }, []);

  const takePaste = useCallback((pastedText: string) => {
    if (!isLargePaste(pastedText)) return false;
    const item = makePasted(nextPasteId.current++, pastedText);
    setPasted((list) => [...list, item]);
    return true;
  }, []);

  const removePasted = useCallback((id: number) => {
    setPasted((list) => list.filter((p) => p.id !== id));
    setViewing((v) => (v === id ? null : v));
    focusRef.current();
  }, []);

  // Puts a pasted text into the text area, after what is typed there (one
  // blank line apart, as it would have been sent), for the user to edit it;
  // a long text makes typing slower, which the user asked for here.
  const editPasted = useCallback((id: number) => {
    const item = held.current.find((p) => p.id === id);
    if (!item) return;
    const before = typed.current;
    setText(before === "" ? item.text : before + "\n\n" + item.text);
    setPasted((list) => list.filter((p) => p.id !== id));
    setViewing((v) => (v === id ? null : v));
    focusRef.current();
  }, []);

  const toggleView = useCallback((id: number) => setViewing((v) => (v === id ? null : id)), []);

  const empty = text === "" && pasted.length === 0;

  const clear = useCallback(() => {
    setText("");
    setPasted([]);
    setViewing(null);
    setFiles([]);
  }, []);

  const take = () => {
    const out = { prompt: promptWithPasted(text, pasted), files };
    clear();
    return out;
  };

  const attach = async () => {
    try {
      const info = await client.ChooseFile();
      if (info && info.path !== "") setFiles((list) => [...list, info]);
    } catch {
      // A refused file (size or type) adds no chip.
    }
  };

  const deleteFile = useCallback((path: string) => {
    client.DeleteFile(path).then(
      () => setFiles((list) => list.filter((f) => f.path !== path)),
      () => {},
    );
  }, []);

  const edit = useCallback(
    (prompt: string, attached: FileInfo[]) => {
      dropChips();
      putDraft(prompt);
      setFiles([]);
      attachAgain(attached);
      focusRef.current();
    },
    [attachAgain, dropChips, putDraft],
  );

  const clearAll = useCallback(() => {
    dropChips();
    clear();
  }, [clear, dropChips]);

  const fill = useCallback(
    (prompt: string, attached: FileInfo[]) => {
      putDraft(prompt);
      setFiles(attached);
    },
    [putDraft],
  );

  const offerAgain = useCallback(
    (prompt: string, attached: FileInfo[]) => {
      if (typed.current !== "" || held.current.length > 0 || chips.current.length > 0) return false;
      putDraft(prompt);
      attachAgain(attached);
      return true;
    },
    [attachAgain, putDraft],
  );

  const isEmpty = useCallback(() => typed.current === "" && held.current.length === 0, []);

  return {
    text,
    setText,
    files,
    pasted,
    viewing,
    empty,
    takePaste,
    removePasted,
    editPasted,
    toggleView,
    take,
    attach,
    deleteFile,
    edit,
    clear: clearAll,
    fill,
    offerAgain,
    isEmpty,
  };
}

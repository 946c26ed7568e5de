import type { ReactNode } from "react";
import { Input, type InputProps } from "@/components/ui/input";
import { readHostClipboard } from "@/features/settings/hostClipboard";
import { Field } from "./Field";

export interface InputFieldProps extends Omit<InputProps, "id" | "value" | "onChange" | "customPaste" | "readClipboard"> {
  label: ReactNode;
  id: string;
  value: string;
  onChange: (value: string) => void;
}

/** A labelled text box of the settings form; typing and pasting (the macOS
 * shortcut reads the host's clipboard) both set its value. */
export function InputField({ label, id, value, onChange, ...input }: InputFieldProps) {
  return (
    <Field label={label} htmlFor={id}>
      <Input id={id} {...input} value={value} onChange={(e) => onChange(e.target.value)} customPaste={onChange} readClipboard={readHostClipboard} />
    </Field>
  );
}

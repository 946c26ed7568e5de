/** The thinking levels a model takes besides "default", lowest first; the
 * engine's rule (src/engine/ModelRules.cpp) for what each is sent as:
 * thinkingLevel on Gemini 3 and later and the "-latest" aliases,
 * thinkingBudget on 2.5. Pro models take low and high; Flash and Flash-Lite
 * minimal, low, medium and high; image models and older or other models
 * none. */
export type ThinkingLevel = "minimal" | "low" | "medium" | "high";

export function isImageOutputModel(model: string): boolean {
  const id = model.toLowerCase().replace(/^models\//, "");
  return id.includes("-image") || id.startsWith("gemini-nano-banana");
}

export function thinkingLevels(model: string): ThinkingLevel[] {
  const id = model.toLowerCase().replace(/^models\//, "");
  if (!id.startsWith("gemini-") || isImageOutputModel(id)) return [];
  const rest = id.slice("gemini-".length);
  const version = /^\d/.test(rest) ? parseFloat(rest) : id.endsWith("-latest") ? Infinity : NaN;
  if (!(version >= 2.5)) return [];
  if (id.includes("-pro")) return ["low", "high"];
  if (id.includes("flash")) return ["minimal", "low", "medium", "high"];
  return ["low", "high"];
}

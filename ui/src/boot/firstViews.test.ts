import { describe, expect, it } from "vitest";
import { diffView, packViews, viewFor, viewKey } from "./firstViews";

const base = '<div class="a b"><span aria-label="设置">新会话</span><svg><path d="M1 2"></path></svg><input placeholder="问问"/></div>';

describe("first views as edits of one", () => {
  it.each([
    ["the same view", base],
    ["a text changed", base.replace("新会话", "New session")],
    ["an attribute value changed", base.replace("设置", "Settings")],
    ["an icon's parts replaced", base.replace('<path d="M1 2"></path>', '<circle cx="12" cy="12" r="4"></circle><path d="M12 2v2"></path>')],
    ["something added at the start and the end", "<p>x</p>" + base + "<!-- -->tail"],
    ["the start and the end removed", base.slice(5, -6)],
    ["an empty view", ""],
    ["nothing in common", "<main>completely other</main>"],
  ])("%s: the edits give the view back", (_, view) => {
    const edits = diffView(base, view);
    expect(viewFor({ baseKey: "base", base, edits: { other: edits } }, "other")).toBe(view);
    // Edits come in order, each after the end of the one before.
    for (let i = 1; i < edits.length; i++) expect(edits[i][0]).toBeGreaterThanOrEqual(edits[i - 1][0] + edits[i - 1][1]);
  });

  it("a changed text costs edits inside that text, not the markup around it", () => {
    const at = base.indexOf("新会话");
    const edits = diffView(base, base.replace("新会话", "New session"));
    for (const [start, remove] of edits) {
      expect(start).toBeGreaterThanOrEqual(at);
      expect(start + remove).toBeLessThanOrEqual(at + "新会话".length);
    }
    expect(edits.map(([, , insert]) => insert).join("")).toBe("New session");
  });

  it("packs views by key and answers null for a view it does not hold", () => {
    const views = new Map([
      [viewKey("zh_CN", "system"), base],
      [viewKey("en", "dark"), base.replace("新会话", "New session")],
    ]);
    const packed = packViews(views, viewKey("zh_CN", "system"));
    expect(packed.edits).not.toHaveProperty(viewKey("zh_CN", "system"));
    for (const [key, view] of views) expect(viewFor(packed, key)).toBe(view);
    expect(viewFor(packed, viewKey("kr", "light"))).toBeNull();
    expect(() => packViews(views, viewKey("jp", "system"))).toThrow();
  });
});

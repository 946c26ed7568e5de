/** The look of the header's drop-down menus: a scrolling list of names. */
export const headerMenu = "kestrel-scroll max-h-[14rem] max-w-[19rem] overflow-y-auto";

/** A double-click inside the header's controls leaves the window as it is
 * (on the header itself it maximises or restores). */
export const stopDouble = (e: React.MouseEvent) => e.stopPropagation();

/**
 * A ref for a field whose text is rewritten as it is typed (names upper-cased,
 * field slugs lower-cased): each typed character goes in already rewritten,
 * through the editor's insert-text command, in place of the key's own text.
 *
 * The field's onChange still applies the same rewrite, for what this leaves
 * alone (a paste, a drop, an input method's composition, an engine without
 * the command); after a typed key it finds nothing left to change, so the
 * field's value is never set from script while the person types. That is
 * what this is for: WebKit repaints its whole view when script changes the
 * value of the focused field, a cost a typed insertion, which repaints only
 * the field, does not have; drawn in software, that repaint takes more than a
 * frame per key.
 */
export function typedAs(rewrite: (text: string) => string) {
  return (field: HTMLInputElement | null) => {
    if (!field) return;
    const onBeforeInput = (e: InputEvent) => {
      if (e.inputType !== "insertText" || !e.data) return;
      const text = rewrite(e.data);
      if (text === e.data) return;
      // The command fires its own beforeinput, with text this leaves as it is.
      if (typeof document.execCommand === "function" && document.execCommand("insertText", false, text)) e.preventDefault();
    };
    field.addEventListener("beforeinput", onBeforeInput);
    return () => field.removeEventListener("beforeinput", onBeforeInput);
  };
}

const NB = "\u00a0";

export const neverReveal: Record<string, string> = {
  "nrc.mini": `System${NB}password required · auto-hides in {seconds}s · Claude${NB}(MCP) can't reveal`,
  "nrc.compact.aria": "Orvanta security model summary",
  "nrc.compact.title": "Never-reveal model:",
  "nrc.compact.touchId": `Values appear only after your system${NB}password.`,
  "nrc.compact.autoHide": "On-screen for {seconds} seconds, then auto-hide.",
  "nrc.compact.mcp": "Claude (MCP) can never call reveal — enforced by the daemon, not a setting.",
  "nrc.card.title": "The never-reveal model",
  "nrc.card.touchId.title": "Your system password gates every reveal",
  "nrc.card.touchId.body": "A value is shown or copied only after you confirm with your system password, every time.",
  "nrc.card.autoHide.title": "Auto-hides in {seconds}s",
  "nrc.card.autoHide.body": "Revealed values disappear from the screen on their own, and copied values are cleared from the clipboard.",
  "nrc.card.mcp.title": "Claude (MCP) can never reveal",
  "nrc.card.mcp.body": "Agents use secrets through the daemon without ever seeing them. No setting can give an agent the reveal command.",
};

const NB = "\u00a0";

export const neverReveal: Record<string, string> = {
  "nrc.mini": `Requiere la contraseña del${NB}sistema · se oculta en {seconds}s · Claude${NB}(MCP) no puede mostrar`,
  "nrc.compact.aria": "Resumen del modelo de seguridad de Orvanta",
  "nrc.compact.title": "Modelo de nunca mostrar:",
  "nrc.compact.touchId": `Los valores solo aparecen tras la contraseña del${NB}sistema.`,
  "nrc.compact.autoHide": "En pantalla durante {seconds} segundos; después se ocultan solos.",
  "nrc.compact.mcp": "Claude (MCP) nunca puede pedir que se muestre un valor: lo impone el daemon, no un ajuste.",
  "nrc.card.title": "El modelo de nunca mostrar",
  "nrc.card.touchId.title": "La contraseña del sistema protege cada visualización",
  "nrc.card.touchId.body": "Un valor solo se muestra o se copia después de que lo confirmes con la contraseña del sistema, cada vez.",
  "nrc.card.autoHide.title": "Se oculta en {seconds}s",
  "nrc.card.autoHide.body": "Los valores mostrados desaparecen de la pantalla solos, y los copiados se borran del portapapeles.",
  "nrc.card.mcp.title": "Claude (MCP) nunca puede ver valores",
  "nrc.card.mcp.body": "Los agentes usan los secretos a través del daemon sin verlos nunca. Ningún ajuste puede dar a un agente el comando para mostrarlos.",
};

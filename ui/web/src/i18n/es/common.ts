export const common: Record<string, string> = {
  "common.cancel": "Cancelar",
  "common.copied": "Copiado",
  "common.copy": "Copiar",
  "common.hide": "Ocultar",
  "common.loading": "Cargando…",
  "common.refresh": "Actualizar",
  "common.retry": "Reintentar",
  "common.save": "Guardar",
  "common.saving": "Guardando…",
  "common.show": "Mostrar",
};

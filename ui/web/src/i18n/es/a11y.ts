export const a11y: Record<string, string> = {
  "a11y.dismiss": "Descartar",
  "a11y.toggleSidebar": "Mostrar u ocultar la barra lateral",
  "a11y.primaryNav": "Navegación principal",
  "rail.resize": "Cambiar el ancho de la barra lateral",
};

// Textos en español, una pieza por área de la aplicación, unidas en una tabla.
import { nav } from "./frame";
import { common } from "./common";
import { status } from "./status";
import { governance } from "./governance";
import { secrets } from "./secrets";
import { create } from "./create";
import { fieldKinds } from "./fieldKinds";
import { quick } from "./quick";
import { a11y } from "./a11y";
import { neverReveal } from "./neverReveal";
import { addSecret } from "./addSecret";
import { secretPage } from "./secretPage";
import { importCard } from "./importCard";
import { workspace } from "./workspace";
import { activity } from "./activity";
import { settings } from "./settings";
import { devices } from "./devices";
import { systemTabs } from "./systemTabs";
import { onboarding } from "./onboarding";
import { health } from "./health";
import { errors } from "./errors";

/** The pieces, one per area; a key belongs to exactly one of them. */
export const esPieces: Record<string, string>[] = [nav, common, status, governance, secrets, create, fieldKinds, quick, a11y, neverReveal, addSecret, secretPage, importCard, workspace, activity,
  settings, devices, systemTabs, onboarding, health, errors];

export const es: Record<string, string> = Object.assign({}, ...esPieces);

// Duplicating a secret, shared by the secret page and the workspace's side
// panel without the one loading the other's code.
import { commandClient } from "../../lib/commandClient";
import type { SecretMeta } from "../../lib/types";
import { copyName } from "./pageLogic";

/** Duplicates the secret under the first free copy name. */
export function duplicateAsCopy(name: string, list: readonly SecretMeta[]): Promise<SecretMeta> {
  return commandClient.duplicateSecret(name, copyName(name, new Set(list.map((s) => s.name))));
}

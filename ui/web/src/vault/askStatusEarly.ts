// Imported first by the page's entry, so that the status request goes out
// before React and the screens' modules are evaluated rather than after them.
import { preloadVaultStatus } from "./earlyStatus";

void preloadVaultStatus();

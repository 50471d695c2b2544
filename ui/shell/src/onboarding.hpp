// Whether the first-run wizard is due.
#pragma once

#include <span>
#include <string>

namespace orvanta {

// The program's own command line (program path included), kept at start so
// that the check can be asked later. Not valid UTF-8 is fine: such an argument
// simply never matches.
void set_program_arguments(std::span<char* const> argv);

// True when `--launch-onboarding` was given, or when neither the vault file
// (`ZELK_VAULT_PATH`, else ~/.zelk/vault.zelk) nor ~/.zelk/install.json exists.
// False when there is no home folder.
bool should_launch_onboarding();

// The same rule over explicit arguments (for tests and the command).
bool should_launch_onboarding(std::span<const std::string> args);

}  // namespace orvanta

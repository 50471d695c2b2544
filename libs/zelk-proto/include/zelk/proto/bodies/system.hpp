// Reply bodies of the system methods: backup import, pairing, sync, the
// daemon's capabilities, first-run set-up and the unlock method. Their texts
// (times, Base64 messages, outcome words) are kept exactly as the daemon
// wrote them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/codec.hpp"

namespace zelk::proto::body {

struct BackupImportReport {
  std::uint32_t added = 0;
  std::uint32_t overwritten = 0;
  std::uint32_t skipped = 0;

  static constexpr std::string_view kind = "backup_import_report";
  static constexpr std::string_view record_name = "variant ResponseBody::BackupImportReport";
  static constexpr auto fields() {
    using R = BackupImportReport;
    return std::tuple{required("added", &R::added), required("overwritten", &R::overwritten),
                      required("skipped", &R::skipped)};
  }
  friend bool operator==(const BackupImportReport&, const BackupImportReport&) = default;
};

struct PairInitStarted {
  std::string pair_session;
  std::vector<std::string> pairing_code;  // in its parts, in order
  std::string outbound_msg_b64;
  std::string qr_uri;

  static constexpr std::string_view kind = "pair_init_started";
  static constexpr std::string_view record_name = "variant ResponseBody::PairInitStarted";
  static constexpr auto fields() {
    using R = PairInitStarted;
    return std::tuple{required("pair_session", &R::pair_session), required("pairing_code", &R::pairing_code),
                      required("outbound_msg_b64", &R::outbound_msg_b64), required("qr_uri", &R::qr_uri)};
  }
  friend bool operator==(const PairInitStarted&, const PairInitStarted&) = default;
};

struct PairInitFinished {
  std::string sealed_handoff_b64;
  std::string repo_id;

  static constexpr std::string_view kind = "pair_init_finished";
  static constexpr std::string_view record_name = "variant ResponseBody::PairInitFinished";
  static constexpr auto fields() {
    using R = PairInitFinished;
    return std::tuple{required("sealed_handoff_b64", &R::sealed_handoff_b64), required("repo_id", &R::repo_id)};
  }
  friend bool operator==(const PairInitFinished&, const PairInitFinished&) = default;
};

struct PairAcceptStarted {
  std::string pair_session;
  std::string outbound_msg_b64;

  static constexpr std::string_view kind = "pair_accept_started";
  static constexpr std::string_view record_name = "variant ResponseBody::PairAcceptStarted";
  static constexpr auto fields() {
    using R = PairAcceptStarted;
    return std::tuple{required("pair_session", &R::pair_session), required("outbound_msg_b64", &R::outbound_msg_b64)};
  }
  friend bool operator==(const PairAcceptStarted&, const PairAcceptStarted&) = default;
};

struct PairAcceptFinished {
  std::string repo_id;

  static constexpr std::string_view kind = "pair_accept_finished";
  static constexpr std::string_view record_name = "variant ResponseBody::PairAcceptFinished";
  static constexpr auto fields() { return std::tuple{required("repo_id", &PairAcceptFinished::repo_id)}; }
  friend bool operator==(const PairAcceptFinished&, const PairAcceptFinished&) = default;
};

struct SyncStatus {
  bool paired = false;
  std::optional<std::string> repo_id;
  std::string device_id;
  std::optional<std::string> paired_at;
  std::optional<std::string> relay_url;
  bool bearer_set = false;

  static constexpr std::string_view kind = "sync_status";
  static constexpr std::string_view record_name = "variant ResponseBody::SyncStatus";
  static constexpr auto fields() {
    using R = SyncStatus;
    return std::tuple{
        required("paired", &R::paired),
        optional("repo_id", &R::repo_id),
        required("device_id", &R::device_id),
        optional("paired_at", &R::paired_at),
        optional("relay_url", &R::relay_url).array_default(),
        defaulted("bearer_set", &R::bearer_set),
    };
  }
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

struct SyncReport {
  std::uint32_t pulled = 0;
  std::uint32_t pushed = 0;
  std::uint32_t kept_local = 0;
  std::uint32_t rejected_remote = 0;

  static constexpr std::string_view kind = "sync_report";
  static constexpr std::string_view record_name = "variant ResponseBody::SyncReport";
  static constexpr auto fields() {
    using R = SyncReport;
    return std::tuple{required("pulled", &R::pulled), required("pushed", &R::pushed),
                      required("kept_local", &R::kept_local), required("rejected_remote", &R::rejected_remote)};
  }
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

struct Capabilities {
  std::string os;
  std::string arch;
  bool biometric_keystore = false;
  bool os_keystore_usable = false;
  bool ever_installed = false;
  bool vault_present = false;

  static constexpr std::string_view kind = "capabilities";
  static constexpr std::string_view record_name = "variant ResponseBody::Capabilities";
  static constexpr auto fields() {
    using R = Capabilities;
    return std::tuple{required("os", &R::os),
                      required("arch", &R::arch),
                      required("biometric_keystore", &R::biometric_keystore),
                      required("os_keystore_usable", &R::os_keystore_usable),
                      required("ever_installed", &R::ever_installed),
                      required("vault_present", &R::vault_present)};
  }
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

struct FirstRunResult {
  bool vault_initialized = false;
  std::string unlock_outcome;
  bool first_secret_added = false;
  bool hooks_registered = false;
  bool mcp_registered = false;

  static constexpr std::string_view kind = "first_run_result";
  static constexpr std::string_view record_name = "variant ResponseBody::FirstRunResult";
  static constexpr auto fields() {
    using R = FirstRunResult;
    return std::tuple{required("vault_initialized", &R::vault_initialized),
                      required("unlock_outcome", &R::unlock_outcome),
                      required("first_secret_added", &R::first_secret_added),
                      required("hooks_registered", &R::hooks_registered),
                      required("mcp_registered", &R::mcp_registered)};
  }
  friend bool operator==(const FirstRunResult&, const FirstRunResult&) = default;
};

struct RestashResult {
  std::string unlock_outcome;

  static constexpr std::string_view kind = "restash_result";
  static constexpr std::string_view record_name = "variant ResponseBody::RestashResult";
  static constexpr auto fields() { return std::tuple{required("unlock_outcome", &RestashResult::unlock_outcome)}; }
  friend bool operator==(const RestashResult&, const RestashResult&) = default;
};

struct UnlockMethodStatus {
  std::string configured_mode;
  std::optional<bool> configured_biometric;
  std::optional<bool> keystore_entry_present;
  bool biometric_available = false;
  std::string os;

  static constexpr std::string_view kind = "unlock_method_status";
  static constexpr std::string_view record_name = "variant ResponseBody::UnlockMethodStatus";
  static constexpr auto fields() {
    using R = UnlockMethodStatus;
    return std::tuple{required("configured_mode", &R::configured_mode),
                      optional("configured_biometric", &R::configured_biometric),
                      optional("keystore_entry_present", &R::keystore_entry_present),
                      required("biometric_available", &R::biometric_available),
                      required("os", &R::os)};
  }
  friend bool operator==(const UnlockMethodStatus&, const UnlockMethodStatus&) = default;
};

}  // namespace zelk::proto::body

// The demonstration vault of `zelk-standin --sample`. Every value is made up.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "zelk/proto/time.hpp"
#include "zelk/testing/standin.hpp"

namespace zelk::testing {

namespace {

using proto::FieldKind;
using proto::SecretKind;
using Clock = std::chrono::system_clock;

std::string days_ago(int days, int hours = 0) {
  const auto t = Clock::now() - std::chrono::hours(24 * days + hours);
  return proto::format_ts(proto::OffsetDateTime::utc(std::chrono::time_point_cast<std::chrono::seconds>(t)));
}

StandinSecret secret(std::string name, SecretKind kind, std::string value, std::string purpose, int age_days) {
  StandinSecret s;
  s.meta.name = std::move(name);
  s.meta.kind = kind;
  s.meta.purpose = std::move(purpose);
  s.meta.created_at = days_ago(age_days);
  s.value = std::move(value);
  return s;
}

proto::SecretStats stats(std::uint32_t week, std::uint32_t month, std::string tool, int last_used_days) {
  proto::SecretStats st;
  st.last_7d = {week, 0, 0};
  st.last_30d = {month, week > 0 ? 1u : 0u, 0};
  st.by_tool_30d = {{std::move(tool), month}};
  st.last_resolved_at = days_ago(last_used_days, 3);
  return st;
}

proto::AuditEntry row(int days, int hours, std::string tool, std::optional<std::string> secret,
                      std::optional<proto::Destination> destination, std::string actor, std::string outcome) {
  proto::AuditEntry e;
  e.ts = days_ago(days, hours);
  e.tool = std::move(tool);
  e.secret_name = std::move(secret);
  e.destination = destination;
  e.actor = std::move(actor);
  e.outcome = std::move(outcome);
  if (e.actor != "ui") {
    e.peer_pid = 41000u + static_cast<std::uint32_t>(days * 24 + hours);
    e.peer_exe_path = "/usr/local/bin/zelk";
  }
  return e;
}

}  // namespace

void load_sample_vault(StandinDaemon& daemon) {
  {
    auto s = secret("openai-api-key", SecretKind::api_key, "sk-proj-Xk3v9QmT2bLw8RfN5hYc0aJd7EuGp4Zs",
                    "Support bot completions", 62);
    s.meta.tags = {"ai", "support"};
    s.meta.env = proto::SecretEnv::prod;
    s.meta.tier = proto::SecretTier::paid;
    s.meta.inventory.provider = "openai";
    s.meta.inventory.project = "support-bot";
    s.meta.inventory.project_ids = {"prj_support_bot"};
    s.meta.inventory.dashboard_url = "https://platform.openai.com/api-keys";
    s.meta.last_used_at = days_ago(0, 2);
    s.stats = stats(14, 57, "claude-code", 0);
    daemon.seed_secret(std::move(s));
  }
  {
    auto s = secret("anthropic-api-key", SecretKind::api_key, "sk-ant-api03-Hq7Lr2Vx9Nc4Tm6Wb1Ky8Pf3Gd5Js0Ae",
                    "Agent experiments on the laptop", 20);
    s.meta.tags = {"ai"};
    s.meta.env = proto::SecretEnv::dev;
    s.meta.tier = proto::SecretTier::test;
    s.meta.inventory.provider = "anthropic";
    s.meta.pinned = true;
    s.stats = stats(3, 9, "cursor", 1);
    daemon.seed_secret(std::move(s));
  }
  {
    auto s = secret("stripe-secret-key", SecretKind::api_key, "sk_test_51NcR8vKq2Lm7Tb4Xw9Yz3Hd6Fg0Je5Pa",
                    "Checkout in the staging shop", 140);
    s.meta.tags = {"payments"};
    s.meta.env = proto::SecretEnv::staging;
    s.meta.inventory.provider = "stripe";
    s.meta.inventory.client = "acme";
    s.meta.inventory.party_links = {{"pty_acme", proto::SecretPartyRole::billing, true, days_ago(140)}};
    s.meta.approval = proto::ApprovalMode::ask;
    s.fields = {{"account_id", FieldKind::text, "acct_1NcR8vKq2Lm7Tb4X", std::nullopt}};
    daemon.seed_secret(std::move(s));
  }
  {
    auto s = secret("github-token", SecretKind::token, "ghp_R4nD0mL00k1ngT0k3nF0rTh3D3m0Onlyx1",
                    "Release automation", 95);
    s.meta.tags = {"ci"};
    s.meta.inventory.provider = "github";
    s.meta.rotation = proto::RotationSchedule{90, days_ago(95), days_ago(5), -5};
    s.stats = stats(6, 22, "codex", 2);
    daemon.seed_secret(std::move(s));
  }
  {
    // The password is a well-known breached one, so the breach check has
    // something to show.
    auto s = secret("acme-admin-login", SecretKind::login, "hunter2", "Acme admin console", 300);
    s.meta.inventory.client = "acme";
    s.meta.inventory.party_links = {{"pty_acme", proto::SecretPartyRole::account, true, days_ago(300)},
                                    {"pty_dana", proto::SecretPartyRole::owner, false, days_ago(200)}};
    s.fields = {
        {"username", FieldKind::text, "admin@acme.example", std::string("Username / email")},
        {"url", FieldKind::url, "https://admin.acme.example/login", std::string("Website URL")},
        {"otp", FieldKind::totp, "JBSWY3DPEHPK3PXP", std::string("2FA secret (TOTP)")},
    };
    s.history = {{"acme-admin-2023", days_ago(120)}};
    daemon.seed_secret(std::move(s));
  }
  {
    auto s = secret("orders-db", SecretKind::database, "pg-Wq8zN3vL5tR1", "Orders service database", 210);
    s.meta.env = proto::SecretEnv::prod;
    s.meta.never_reveal = true;
    s.meta.allowed_paths = {"/home/dev/src/orders"};
    s.fields = {
        {"username", FieldKind::text, "orders_app", std::string("Username / email")},
        {"host", FieldKind::text, "db.internal.acme.example", std::string("Host")},
        {"port", FieldKind::text, "5432", std::string("Port")},
        {"database", FieldKind::text, "orders", std::string("Database name")},
    };
    s.stats = stats(30, 118, "claude-code", 0);
    daemon.seed_secret(std::move(s));
  }
  {
    auto s = secret("analytics-database-url", SecretKind::env,
                    "postgres://analytics:An4lyt1cs-R3ad0nly@warehouse.acme.example:5432/events?sslmode=require",
                    "Read-only warehouse access", 45);
    s.meta.env = proto::SecretEnv::prod;
    s.meta.tags = {"data"};
    daemon.seed_secret(std::move(s));
  }
  {
    auto s = secret("laptop-recovery-codes", SecretKind::secure_note,
                    "Disk recovery key: 4F2K-9QWX-7MPL-3RTD\nAccount recovery codes:\n  8127-4410\n  5530-9182\n",
                    "Keep offline copies too", 400);
    s.meta.notes = "Printed copy is in the office safe.";
    daemon.seed_secret(std::move(s));
  }
  {
    auto s = secret("old-heroku-api-key", SecretKind::api_key, "hk-0ld-8e1f4c2a-5b7d-4e3a-9c6f", "Legacy hosting", 700);
    s.meta.inventory.provider = "heroku";
    s.meta.deleted_at = days_ago(3);
    s.meta.purge_after = days_ago(-27);
    daemon.seed_secret(std::move(s));
  }

  // Secrets stored in shapes the vault health screen reports: an identity in
  // a purpose, a credential split over two secrets, and fields of another kind.
  {
    auto s = secret("mail-relay-password", SecretKind::password, "Rel4y-smtp-2f9Q",
                    "Login as relay@acme.example, outbound mail for prod", 60);
    s.meta.tags = {"mail"};
    daemon.seed_secret(std::move(s));
  }
  {
    auto id = secret("SENDGRID_USERNAME", SecretKind::generic, "apikey", "SendGrid SMTP user", 200);
    id.meta.tags = {"mail"};
    daemon.seed_secret(std::move(id));
    auto key = secret("SENDGRID_API_KEY", SecretKind::api_key, "SG.demo-0b7c1e9f.f3a8d2c4e6b0a9d7", "SendGrid SMTP key",
                      200);
    key.meta.tags = {"mail"};
    daemon.seed_secret(std::move(key));
  }
  {
    auto s = secret("backup-bucket", SecretKind::generic, "bK3t/9xLq2mV7nRw4sZp8yTc1uHe6jAg", "Nightly backups", 150);
    s.fields = {{"access_key_id", FieldKind::text, "AKIADEMO7BACKUP2EXAMPLE", std::nullopt}};
    s.meta.tags = {"backup"};
    daemon.seed_secret(std::move(s));
  }

  using proto::Destination;
  daemon.seed_audit(row(6, 4, "resolve", "openai-api-key", Destination::env, "mcp", "ok"));
  daemon.seed_audit(row(5, 9, "resolve", "orders-db", Destination::env, "exec", "ok"));
  daemon.seed_audit(row(4, 1, "resolve", "stripe-secret-key", std::nullopt, "mcp", "denied"));
  daemon.seed_audit(row(3, 0, "delete", "old-heroku-api-key", std::nullopt, "ui", "ok"));
  daemon.seed_audit(row(2, 7, "resolve", "github-token", Destination::command_placeholder, "hook", "ok"));
  daemon.seed_audit(row(1, 5, "reveal", "anthropic-api-key", Destination::clipboard, "ui", "ok"));
  daemon.seed_audit(row(0, 3, "resolve", "orders-db", std::nullopt, "mcp", "error"));
  daemon.seed_audit(row(0, 2, "resolve", "openai-api-key", Destination::env, "mcp", "ok"));

  // Who the secrets belong to and what they serve.
  {
    proto::Party acme;
    acme.id = "pty_acme";
    acme.kind = proto::PartyKind::organization;
    acme.name = "Acme Corp";
    acme.legal_name = "Acme Corporation Ltd.";
    acme.domain = "acme.example";
    acme.created_at = days_ago(320);
    daemon.seed_party(std::move(acme));
    proto::Party dana;
    dana.id = "pty_dana";
    dana.kind = proto::PartyKind::person;
    dana.name = "Dana Reyes";
    dana.title = "Platform lead";
    dana.email = "dana@acme.example";
    dana.created_at = days_ago(210);
    daemon.seed_party(std::move(dana));
  }
  {
    proto::Project bot;
    bot.id = "prj_support_bot";
    bot.name = "Support bot";
    bot.slug = "support-bot";
    bot.aliases = {"helpdesk-bot"};
    bot.repo_path = "/home/dev/src/support-bot";
    bot.created_at = days_ago(70);
    daemon.seed_project(std::move(bot));
  }
  {
    proto::Space ai;
    ai.id = "sp_ai";
    ai.name = "AI providers";
    ai.slug = "ai-providers";
    ai.icon = proto::SpaceIcon::flask;
    ai.color = proto::SpaceColor::iris;
    ai.order = 0;
    ai.include = {"openai-api-key", "anthropic-api-key"};
    ai.created_at = days_ago(60);
    daemon.seed_space(std::move(ai));
    proto::Space acme;
    acme.id = "sp_acme";
    acme.name = "Acme";
    acme.slug = "acme";
    acme.icon = proto::SpaceIcon::building;
    acme.color = proto::SpaceColor::amber;
    acme.order = 1;
    acme.anchor = proto::SpaceAnchor::party("pty_acme");
    acme.created_at = days_ago(300);
    daemon.seed_space(std::move(acme));
  }

  // An agent waits for approval of a secret whose use must be asked for. (No
  // reveal request: a new one brings the main window to the secrets list.)
  daemon.seed_pending_approval({"apr_checkout_tests", "stripe-secret-key", "sess-7f3a", "/home/dev/src/shop",
                                "run the checkout integration tests", days_ago(0, 0)});
  daemon.seed_grant("openai-api-key", std::chrono::minutes(45));
}

}  // namespace zelk::testing

namespace zelk::testing {

void load_generated_secrets(StandinDaemon& daemon, std::size_t count, std::string_view prefix) {
  static constexpr SecretKind kinds[] = {SecretKind::api_key, SecretKind::token, SecretKind::password};
  static constexpr const char* teams[] = {"payments", "search", "platform", "mobile", "data"};
  const std::string created = days_ago(30);
  for (std::size_t i = 0; i < count; ++i) {
    std::string number = std::to_string(i);
    if (number.size() < 5) number.insert(0, 5 - number.size(), '0');
    std::string name = std::string(prefix) + number;
    StandinSecret s;
    s.meta.kind = kinds[i % 3];
    s.meta.purpose = "Secret " + name;
    s.meta.tags = {"generated", teams[i % 5]};
    s.meta.created_at = created;
    s.value = "v-" + name;
    s.meta.name = std::move(name);
    daemon.seed_secret(std::move(s));
  }
}

}  // namespace zelk::testing

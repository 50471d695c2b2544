// The application's own daemon calls against the stand-in: each typed call
// gets the reply kind it expects, and the stand-in's errors reach the
// application as its command errors.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ipc.hpp"
#include "support.hpp"
#include "zelk/testing/scoped_env.hpp"

namespace {

using namespace standin_test;
namespace ipc = orvanta::ipc;
using zelk::testing::ScopedEnv;

struct AppDaemon {
  StandinDaemon daemon{options_at(unix_time(1767355200), /*locked=*/true)};
  ScopedEnv socket{"ZELK_SOCKET", daemon.socket_path().c_str()};
  AppDaemon() { seed_small_vault(daemon); }
};

std::string code_of(const ipc::UiIpcError& e) { return e.code(); }

TEST(StandinWithAppIpc, TypedCalls) {
  AppDaemon d;
  auto run = [](auto task) { return zelk::testing::run(std::move(task)); };

  ipc::VaultStatus status = run(ipc::status());
  EXPECT_TRUE(status.daemon_reachable);
  EXPECT_FALSE(status.unlocked);
  EXPECT_EQ(status.protocol_version, 13u);

  // A refusal while locked comes back as an error value with a readable code, whereas the status
  // call above answers in this state too.
  auto locked = run(ipc::list(std::nullopt));
  ASSERT_FALSE(locked);
  EXPECT_EQ(code_of(locked.error()), "locked");

  proto::Method unlock = proto::method::Unlock{.passphrase = kPassphrase};
  auto unlocked = run(ipc::call(std::move(unlock)));
  ASSERT_TRUE(unlocked) << unlocked.error().message();
  EXPECT_TRUE(unlocked->is<proto::body::Ok>());
  EXPECT_TRUE(run(ipc::status()).unlocked);

  auto listed = run(ipc::list(std::nullopt));
  ASSERT_TRUE(listed) << listed.error().message();
  EXPECT_EQ(listed->size(), 2u);
  auto described = run(ipc::describe("gh"));
  ASSERT_TRUE(described);
  EXPECT_EQ(described->secret.field_list.size(), 2u);

  ASSERT_TRUE(run(ipc::add_with_fields("site", proto::SecretKind::login, std::nullopt, "shop", b64("pw"),
                                       {{"username", proto::FieldKind::text, std::nullopt, b64("me")}})));
  // The name was taken by the step above, so plain add meets the secret that add_with_fields made.
  auto taken = run(ipc::add("site", proto::SecretKind::login, std::nullopt, std::nullopt, b64("pw")));
  ASSERT_FALSE(taken);
  EXPECT_EQ(code_of(taken.error()), "already_exists");

  auto never = run(ipc::set_never_reveal("site", true));
  ASSERT_TRUE(never);
  EXPECT_TRUE(never->never_reveal);
  auto meta = run(ipc::update_metadata({.name = "site", .add_tags = {"shop"}, .env = proto::SecretEnv::prod}));
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->tags, std::vector<std::string>{"shop"});
  auto pinned = run(ipc::set_expiry_pinned("site", "2027-01-01", false, true));
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->expires_at, "2027-01-01");
  EXPECT_TRUE(pinned->pinned);
  auto inventory = run(ipc::set_inventory("site", {.provider = "shopify"}));
  ASSERT_TRUE(inventory);
  EXPECT_EQ(inventory->inventory.provider, "shopify");
  auto rotation = run(ipc::set_rotation("site", 90, false));
  ASSERT_TRUE(rotation);
  EXPECT_EQ(rotation->rotation->interval_days, 90u);
  // The interval of 90 days was accepted just above, so this refusal can only be about the name.
  auto missing = run(ipc::set_rotation("nope", 90, false));
  ASSERT_FALSE(missing);
  EXPECT_EQ(code_of(missing.error()), "not_found");

  auto audit = run(ipc::audit_page(10, 0));
  ASSERT_TRUE(audit);
  ASSERT_FALSE(audit->empty());
  // The later changes to "site" put no entry ahead of the "add", so that one is still at the
  // front.
  EXPECT_EQ(audit->front().tool, "add") << "newest first";
}

}  // namespace

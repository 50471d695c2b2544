// Creating secrets and replacing their values. Every plaintext value these
// bodies hold (typed, generated, extra fields) and every Base64 text they keep
// for themselves lives in a SecretBuffer, wiped over its whole capacity when
// released; only the copy inside a daemon request is released unwiped with it.
#include <fmt/format.h>

#include "bridge/add_secret_args.hpp"
#include "bridge/commands.hpp"
#include "bridge/secret_kinds.hpp"
#include "bridge/secret_support.hpp"
#include "generator/generator.hpp"
#include "ipc/secret_calls.hpp"
#include "zelk/proto/kind_templates.hpp"

namespace orvanta::bridge::cmd {
namespace {

namespace proto = zelk::proto;
using ipc::UiIpcError;
using zelk::vault::SecretBuffer;

// Holds either the value read or a Rejection that a command can pass on unchanged.
template <class T>
using Read = std::expected<T, Rejection>;

// The seven generator arguments of the simple generating commands, in table
// order with `neverReveal` read between `symbols` and `style` when asked.
struct GeneratorArgs {
  GenerateSpec spec;
  // Stays false when the reader is not asked for it, as in generate_and_replace_secret_value.
  bool never_reveal = false;
};

// Reads one argument at a time and stops at the first that fails, so the order decides which
// rejection the front end sees: with both `digits` and `words` malformed, it is the one for
// `digits`.
Read<GeneratorArgs> read_generator_args(Args& args, bool with_never_reveal) {
  GeneratorArgs out;
  auto length = args.optional<std::uint32_t>("length");
  if (!length) return std::unexpected(length.error());
  out.spec.length = *length;
  // Pairs each argument key with the spec member it fills, so one loop body serves all four flags;
  // the order of the pairs is the order of reading.
  for (auto [key, member] : {std::pair{"lowercase", &GenerateSpec::lowercase}, std::pair{"uppercase", &GenerateSpec::uppercase},
                             std::pair{"digits", &GenerateSpec::digits}, std::pair{"symbols", &GenerateSpec::symbols}}) {
    auto flag = args.optional<bool>(key);
    if (!flag) return std::unexpected(flag.error());
    // Stores the optional itself, so a flag that was left out reaches the generator as unset, not
    // as false.
    out.spec.*member = *flag;
  }
  if (with_never_reveal) {
    // Required, unlike the arguments around it: once asked for, leaving it out is a rejection and
    // not a silent false.
    auto never = args.required<bool>("neverReveal");
    if (!never) return std::unexpected(never.error());
    out.never_reveal = *never;
  }
  auto style = args.optional<std::string>("style");
  if (!style) return std::unexpected(style.error());
  out.spec.style = std::move(*style);
  auto words = args.optional<std::uint32_t>("words");
  if (!words) return std::unexpected(words.error());
  out.spec.words = *words;
  return out;
}

// `add`, then the never-reveal flag when asked; no roll-back.
asio::awaitable<ipc::Result<void>> add_plain(std::string name, proto::SecretKind kind,
                                             std::optional<std::string> scope, std::optional<std::string> purpose,
                                             const SecretBuffer& value_b64, bool never_reveal) {
  // `value_b64` is a reference held across the awaits below, so a caller has to keep its buffer
  // alive until this coroutine finishes; both callers do so by awaiting it at once.
  std::string request_b64 = zelk::vault::heap_text(value_b64.view());
  // `name` is copied here, not moved, because the flag request below still needs it.
  auto added = co_await ipc::add(name, kind, std::move(scope), std::move(purpose), std::move(request_b64));
  if (!added) co_return added;
  if (never_reveal) {
    auto flagged = co_await ipc::set_never_reveal(std::move(name), true);
    // The secret is already stored at this point, so an error from here does not mean that the add
    // failed.
    if (!flagged) co_return std::unexpected(std::move(flagged.error()));
  }
  co_return ipc::Result<void>{};
}

// The requests that follow a successful `add_with_fields`, in order; the first
// failure stops them.
asio::awaitable<ipc::Result<void>> follow_ups(const std::string& name, bool never_reveal, const MetadataPlan& plan) {
  // Goes ahead of the other requests, so a failure in one of those finds the flag already set.
  if (never_reveal) {
    auto r = co_await ipc::set_never_reveal(name, true);
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  // Tags, notes, env and tier travel together in one request, which is skipped when the plan holds
  // no change to them.
  if (plan.metadata_change) {
    ipc::MetadataChange change;
    change.name = name;
    change.add_tags = plan.tags;
    change.notes = plan.notes;
    change.env = plan.env;
    change.tier = plan.tier;
    auto r = co_await ipc::update_metadata(std::move(change));
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  // Sets only these three members; the rest of the patch keeps its defaults.
  if (plan.inventory) {
    proto::InventoryPatch patch;
    patch.provider = plan.inventory->provider;
    patch.client = plan.inventory->client;
    patch.project = plan.inventory->project;
    auto r = co_await ipc::set_inventory(name, std::move(patch));
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  if (plan.rotation_days) {
    auto r = co_await ipc::set_rotation(name, plan.rotation_days, false);
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  // Comes last, so the secret joins the space only after every earlier request has succeeded. If
  // this one fails, the earlier ones stay applied, and undoing them is left to the caller.
  if (plan.space_id) {
    proto::SpacePatch patch;
    patch.add_include.push_back(name);
    auto r = co_await ipc::space_update(*plan.space_id, std::move(patch));
    if (!r) co_return std::unexpected(std::move(r.error()));
  }
  co_return ipc::Result<void>{};
}

// `update` with the value's Base64; the command's own Base64 is wiped on release.
asio::awaitable<Outcome> send_update(std::string name, const SecretBuffer& value) {
  // `value` is a reference used inside a coroutine: the caller's buffer must live until the update
  // is answered, which holds as long as callers await this directly.
  const SecretBuffer b64 = zelk::vault::base64(value.view());
  proto::method::Update request;
  request.name = std::move(name);
  request.value_b64 = zelk::vault::heap_text(b64.view());
  proto::Method method = std::move(request);
  auto updated = co_await ipc::call_for_ok(std::move(method));
  co_return to_outcome(updated);
}

}  // namespace

asio::awaitable<Outcome> add_secret(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(kind_text, c.args.required<std::string>("kind"));
  ORVANTA_ARG(scope, c.args.optional<std::string>("scope"));
  ORVANTA_ARG(purpose, c.args.optional<std::string>("purpose"));
  ORVANTA_ARG(value, c.args.required<SecretBuffer>("value"));
  ORVANTA_ARG(never_reveal, c.args.required<bool>("neverReveal"));
  // Has to stay below the last read, since the reads above take their texts from the same
  // arguments. The code below works on its own copies.
  c.args.wipe_texts();

  auto kind = parse_secret_kind(kind_text);
  if (!kind) co_return std::unexpected(rejection(kind.error()));
  const SecretBuffer b64 = zelk::vault::base64(value.view());
  auto added = co_await add_plain(std::move(name), *kind, std::move(scope), std::move(purpose), b64, never_reveal);
  co_return to_outcome(added);
}

// The generated value is not handed back: the front end learns only whether storing it worked.
asio::awaitable<Outcome> generate_and_add_secret(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(kind_text, c.args.required<std::string>("kind"));
  ORVANTA_ARG(scope, c.args.optional<std::string>("scope"));
  ORVANTA_ARG(purpose, c.args.optional<std::string>("purpose"));
  ORVANTA_ARG(gen, read_generator_args(c.args, true));

  // Parsed before generating, so an unknown kind is rejected without a secret value ever being
  // made.
  auto kind = parse_secret_kind(kind_text);
  if (!kind) co_return std::unexpected(rejection(kind.error()));
  auto value = generator::generate_from_spec(gen.spec);
  if (!value) co_return std::unexpected(rejection(value.error()));
  const SecretBuffer b64 = zelk::vault::base64(value->view());
  auto added = co_await add_plain(std::move(name), *kind, std::move(scope), std::move(purpose), b64, gen.never_reveal);
  co_return to_outcome(added);
}

// Settles everything that can be rejected locally first, then stores the secret and its fields
// with one request, then lets follow_ups apply the rest. Only a failure in that last stage needs
// the delete at the end.
asio::awaitable<Outcome> add_secret_with_fields(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(kind_text, c.args.required<std::string>("kind"));
  ORVANTA_ARG(scope, c.args.optional<std::string>("scope"));
  ORVANTA_ARG(purpose, c.args.optional<std::string>("purpose"));
  ORVANTA_ARG(typed, c.args.optional<SecretBuffer>("value"));
  ORVANTA_ARG(generate, c.args.optional_record<GenerateSpec>("generate"));
  ORVANTA_ARG(rows, c.args.required_record<std::vector<NewFieldInput>>("fields"));
  ORVANTA_ARG(never_reveal, c.args.required<bool>("neverReveal"));
  ORVANTA_ARG(metadata, c.args.optional_record<CreateMetadata>("metadata"));
  c.args.wipe_texts();

  auto kind = parse_secret_kind(kind_text);
  if (!kind) co_return std::unexpected(rejection(kind.error()));

  // The check runs on the slugs that kept_slugs returns, not on the raw rows. If `a` and `b` are
  // missing, the message ends in "missing: a, b".
  const std::vector<std::string> present = kept_slugs(rows);
  if (auto missing = proto::missing_required_fields(*kind, present); !missing.empty()) {
    co_return std::unexpected(
        rejection(UiIpcError::local("missing_required_fields",
                                    fmt::format("required field(s) missing: {}", fmt::join(missing, ", ")))));
  }
  // Absent metadata is planned as a default record. Planning ahead of the add means a bad plan is
  // rejected while nothing is stored yet.
  auto plan = plan_metadata(metadata.value_or(CreateMetadata{}));
  if (!plan) co_return std::unexpected(std::move(plan.error()));

  SecretBuffer value;
  // `generate` wins when both are sent, and the typed value is then ignored. A typed empty text
  // counts as no value and ends in `empty_value`.
  if (generate) {
    auto generated = generator::generate_from_spec(*generate);
    if (!generated) co_return std::unexpected(rejection(generated.error()));
    value = std::move(*generated);
  } else if (typed && !typed->empty()) {
    value = std::move(*typed);
  } else {
    co_return std::unexpected(rejection(UiIpcError(UiIpcError::Daemon{"empty_value", "the value cannot be empty"})));
  }

  const SecretBuffer b64 = zelk::vault::base64(value.view());
  const FieldSpecs specs = kept_field_specs(rows);
  std::vector<proto::FieldSpec> request_fields = specs.specs;
  std::string request_b64 = zelk::vault::heap_text(b64.view());
  // `name` is passed as a copy because follow_ups and the delete still use it.
  auto added = co_await ipc::add_with_fields(name, *kind, std::move(scope), std::move(purpose),
                                             std::move(request_b64), std::move(request_fields));
  // Returns without a delete: the roll-back is only for a secret whose add succeeded.
  if (!added) co_return std::unexpected(rejection(added.error()));

  auto configured = co_await follow_ups(name, never_reveal, *plan);
  if (configured) co_return json_null();

  // Take the half-configured secret back out; report whether that worked.
  proto::method::Delete del;
  del.name = name;
  proto::Method method = std::move(del);
  auto deleted = co_await ipc::call_for_ok(std::move(method));
  // The code tells whether the delete worked, while the message is the follow-up's error in both
  // cases. If set_rotation fails and the delete succeeds, the front end gets `create_rolled_back`
  // with the rotation error; if the delete fails too, it gets `create_incomplete` and the delete's
  // own error is dropped.
  const std::string_view code = deleted ? "create_rolled_back" : "create_incomplete";
  co_return std::unexpected(rejection(UiIpcError::local(code, configured.error().display())));
}

asio::awaitable<Outcome> update_secret_value(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(value, c.args.required<SecretBuffer>("value"));
  c.args.wipe_texts();
  // Tested after the wipe, so this rejection leaves the argument texts wiped as well.
  if (value.empty()) {
    co_return std::unexpected(
        rejection(UiIpcError(UiIpcError::Daemon{"empty_value", "the new value cannot be empty"})));
  }
  // `value` belongs to this frame, which stays suspended until send_update is done, so the
  // reference passed on remains valid.
  co_return co_await send_update(std::move(name), value);
}

asio::awaitable<Outcome> generate_and_replace_secret_value(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  // Passing false leaves `neverReveal` unread; the update request carries only the name and the
  // new value.
  ORVANTA_ARG(gen, read_generator_args(c.args, false));
  auto value = generator::generate_from_spec(gen.spec);
  if (!value) co_return std::unexpected(rejection(value.error()));
  co_return co_await send_update(std::move(name), *value);
}

}  // namespace orvanta::bridge::cmd

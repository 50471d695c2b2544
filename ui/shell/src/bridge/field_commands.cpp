// Field editing: a secret's named fields are written, renamed, retyped,
// relabelled, removed, reordered and merged, and the secret itself retyped.
// The daemon applies every rule; each body sends one request and answers the
// changed secret.
#include "bridge/add_secret_args.hpp"
#include "bridge/commands.hpp"
#include "bridge/secret_support.hpp"
#include "ipc/secret_calls.hpp"

namespace orvanta::bridge::cmd {

namespace proto = zelk::proto;
using zelk::vault::SecretBuffer;

// Unlike the other bodies here, this one carries the field's value itself, so it is read into a
// SecretBuffer and base64-encoded for the request.
asio::awaitable<Outcome> set_secret_field(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(field, c.args.required<std::string>("field"));
  ORVANTA_ARG(kind, c.args.required<proto::FieldKind>("kind"));
  ORVANTA_ARG(label, c.args.optional<std::string>("label"));
  ORVANTA_ARG(value, c.args.required<SecretBuffer>("value"));
  // Must stay below the last argument read: a read added after it would work on text that has been
  // wiped.
  c.args.wipe_texts();
  // Sent as received for every field kind: no trimming, no empty check.
  const SecretBuffer b64 = zelk::vault::base64(value.view());
  // The request takes a std::string, so the encoded text leaves its SecretBuffer here and is then
  // moved along, not copied. A value of "a b " travels as "YSBiIA==", its trailing space intact.
  std::string request_b64 = zelk::vault::heap_text(b64.view());
  auto r = co_await ipc::set_field(std::move(name), std::move(field), kind, std::move(label), std::move(request_b64));
  co_return secret_cmd::secret_answer(r);
}

// Only name and field are required. An absent change is sent as nullopt, so a call without any
// change still reaches the daemon.
asio::awaitable<Outcome> edit_secret_field(Call c) {
  proto::method::SecretEditField request;
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(field, c.args.required<std::string>("field"));
  ORVANTA_ARG(new_name, c.args.optional<std::string>("newName"));
  ORVANTA_ARG(new_kind, c.args.optional<proto::FieldKind>("newKind"));
  ORVANTA_ARG(new_label, c.args.optional<std::string>("newLabel"));
  ORVANTA_ARG(clear_label, c.args.optional<bool>("clearLabel"));
  request.name = std::move(name);
  request.field = std::move(field);
  request.new_name = std::move(new_name);
  request.new_kind = new_kind;
  request.new_label = std::move(new_label);
  // Dropping the label has its own flag because an absent newLabel cannot express it. No flag
  // means false, and a call giving both is passed on as it is.
  request.clear_label = clear_label.value_or(false);
  auto r = co_await ipc::edit_field(std::move(request));
  co_return secret_cmd::secret_answer(r);
}

asio::awaitable<Outcome> remove_secret_field(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  ORVANTA_ARG(field, c.args.required<std::string>("field"));
  // Both members are strings filled by position: swapping them would still compile.
  proto::Method method = proto::method::SecretRemoveField{std::move(name), std::move(field)};
  // The method is a named local because g++ 12 destroys temporaries inside a co_await expression
  // twice, as noted in run_task.
  co_return co_await secret_cmd::answer_secret(std::move(method));
}

asio::awaitable<Outcome> reorder_secret_fields(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  // Sent as received: an empty list, repeated names or missing ones are left to the daemon.
  ORVANTA_ARG(order, c.args.required<std::vector<std::string>>("order"));
  proto::Method method = proto::method::SecretReorderFields{std::move(name), std::move(order)};
  co_return co_await secret_cmd::answer_secret(std::move(method));
}

// The request names the source and target but holds no value, so the merged value does not pass
// through this body.
asio::awaitable<Outcome> secret_merge_field(Call c) {
  proto::method::SecretMergeField request;
  ORVANTA_ARG(source, c.args.required<std::string>("source"));
  ORVANTA_ARG(source_field, c.args.optional<std::string>("sourceField"));
  ORVANTA_ARG(target, c.args.required<std::string>("target"));
  ORVANTA_ARG(field, c.args.required<std::string>("field"));
  ORVANTA_ARG(kind, c.args.required<proto::FieldKind>("kind"));
  ORVANTA_ARG(label, c.args.optional<std::string>("label"));
  ORVANTA_ARG(consume, c.args.optional<bool>("consume"));
  request.source = std::move(source);
  request.source_field = std::move(source_field);
  request.target = std::move(target);
  request.field = std::move(field);
  request.kind = kind;
  request.label = std::move(label);
  // Unless the caller asks for it, the source is not consumed; the health repair sends the same
  // false to keep its source secret.
  request.consume = consume.value_or(false);
  auto r = co_await ipc::merge_field(std::move(request));
  co_return secret_cmd::secret_answer(r);
}

asio::awaitable<Outcome> secret_retype(Call c) {
  ORVANTA_ARG(name, c.args.required<std::string>("name"));
  // A SecretKind, not the FieldKind that the field commands take.
  ORVANTA_ARG(kind, c.args.required<proto::SecretKind>("kind"));
  proto::Method method = proto::method::SecretRetype{std::move(name), kind};
  co_return co_await secret_cmd::answer_secret(std::move(method));
}

}  // namespace orvanta::bridge::cmd

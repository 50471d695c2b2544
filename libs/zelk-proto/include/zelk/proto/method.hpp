// The request methods: what a client asks the daemon to do. `Method` is a
// tagged union of the 89 methods; each is written as one JSON object whose
// first key `method` holds the method's wire name, followed by its parameters
// in the order of its params() table. Methods are only ever written.
//
// A parameter is always written (param), written as null when absent
// (param_or_null), or left out when absent (param_or_omitted). `role_slot`
// marks where the sender's ClientRole stands; the role is given when the
// request is written, so one program always sends one role.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/params.hpp"
#include "zelk/proto/records/enums.hpp"
#include "zelk/proto/records/space.hpp"
#include "zelk/proto/wire_enums.hpp"

namespace zelk::proto {

// Where a method's `role` parameter stands in its table.
struct RoleSlot {};
// This empty tag is recognised in a params() table by its type, RoleSlot, so it carries no key and
// no value. Position in the table is all it contributes: where it stands is where the role goes
// among the other parameters.
inline constexpr RoleSlot role_slot{};

namespace method {

// The entry records a key and a pointer to a member, not a value, so a table can be built at
// compile time without any request in hand. R and M are both deduced from the pointer. All three
// helpers return the same type, Field<R, M>, so whether an absent value becomes null or disappears
// is a setting inside the entry and not part of its type.
template <class R, class M>
constexpr Field<R, M> param(std::string_view key, M R::*member) {
  return required(key, member);
}
// In the tables below this is used for std::optional members, and M is then the whole
// std::optional<T>, not T. The key stays in the object whether or not the member holds a value.
template <class R, class M>
constexpr Field<R, M> param_or_null(std::string_view key, M R::*member) {
  return optional(key, member);
}
// Starts from the same entry as param_or_null and then turns omission on, so the two differ only
// when the member is empty. For a Resolve with neither optional set, session_id is written as null
// while the key field does not appear at all.
template <class R, class M>
constexpr Field<R, M> param_or_omitted(std::string_view key, M R::*member) {
  return optional(key, member).omit_if_absent();
}

// A method without parameters or role: the object written for it has the key `method` with
// "status" and nothing more.
struct Status {
  // The wire name is independent of the C++ type name, so renaming the struct leaves the protocol
  // alone while editing this text changes it. The method_names table at the end collects these
  // constants.
  static constexpr std::string_view method_name = "status";
  // The braces deduce std::tuple<>, a table with no entries. Code that walks a table must cope
  // with that; has_role_slot does, and yields false here.
  static constexpr auto params() { return std::tuple{}; }
  // std::variant can be compared only if each of its alternatives can, so every method defines
  // this operator to keep Method comparable. Two Status values have no data members and are thus
  // equal.
  friend bool operator==(const Status&, const Status&) = default;
};

// The passphrase is a required parameter, so an empty one is written as an empty string, not as
// null and not left out.
struct Unlock {
  std::string passphrase;

  static constexpr std::string_view method_name = "unlock";
  // The table is kept by hand beside the members. A member added without an entry here still
  // compiles and still counts in operator==, but it is not sent, so both places have to change
  // together. The order of the entries is the order of the keys on the wire.
  static constexpr auto params() {
    using R = Unlock;
    // R is the enclosing struct; a pointer to its member can be formed here because a class counts
    // as complete inside the bodies of its own member functions.
    return std::tuple{param("passphrase", &R::passphrase)};
  }
  // The defaulted comparison goes over the data members in declaration order and does not look at
  // params(). The role is not a member, so two requests that differ only in the sender's role
  // compare equal.
  friend bool operator==(const Unlock&, const Unlock&) = default;
};

struct Lock {
  static constexpr std::string_view method_name = "lock";
  static constexpr auto params() { return std::tuple{}; }
  friend bool operator==(const Lock&, const Lock&) = default;
};

// The one table here that has further parameters after a leading role: the role comes directly
// after the method name, ahead of scope. With default values, scope and cwd are written as null
// and project_only as false.
struct List {
  std::optional<std::string> scope;
  std::optional<std::string> cwd;
  // A plain bool has no absent state: if the caller leaves it alone, false is sent explicitly.
  bool project_only = false;
  // The braces value-initialize the filter, so a List built without one holds a defined value.
  // That matters because the filter is written in every list request.
  ListFilter filter{};

  static constexpr std::string_view method_name = "list";
  static constexpr auto params() {
    using R = List;
    return std::tuple{
        role_slot,
        param_or_null("scope", &R::scope),
        param_or_null("cwd", &R::cwd),
        param("project_only", &R::project_only),
        param("filter", &R::filter),
    };
  }
  friend bool operator==(const List&, const List&) = default;
};

// Has no role slot. Its five parameters are the first five of AddWithFields, in the same order;
// the two requests differ in the method name and in the extra fields key.
struct Add {
  std::string name;
  // The kind is written even when the caller did not choose one, and then it is the
  // value-initialized SecretKind. The request cannot say that the kind was left open.
  SecretKind kind{};
  std::optional<std::string> scope;
  std::optional<std::string> purpose;
  // The struct stores the text exactly as the caller supplies it and does no encoding, so the
  // caller has to put in the final form that belongs under value_b64.
  std::string value_b64;

  static constexpr std::string_view method_name = "add";
  static constexpr auto params() {
    using R = Add;
    return std::tuple{
        param("name", &R::name),
        param("kind", &R::kind),
        param_or_null("scope", &R::scope),
        param_or_null("purpose", &R::purpose),
        param("value_b64", &R::value_b64),
    };
  }
  friend bool operator==(const Add&, const Add&) = default;
};

// Both parameters are required and no role is sent. Capture begins with the same two keys but adds
// a nullable session_id and the role, so the two are not interchangeable on the wire.
struct Update {
  std::string name;
  std::string value_b64;

  static constexpr std::string_view method_name = "update";
  static constexpr auto params() {
    using R = Update;
    return std::tuple{param("name", &R::name), param("value_b64", &R::value_b64)};
  }
  friend bool operator==(const Update&, const Update&) = default;
};

// The session is optional but its key is not: without a session the request still carries
// session_id as null, followed by the role.
struct Capture {
  std::string name;
  std::string value_b64;
  std::optional<std::string> session_id;

  static constexpr std::string_view method_name = "capture";
  static constexpr auto params() {
    using R = Capture;
    return std::tuple{
        param("name", &R::name),
        param("value_b64", &R::value_b64),
        param_or_null("session_id", &R::session_id),
        role_slot,
    };
  }
  friend bool operator==(const Capture&, const Capture&) = default;
};

// Delete, Restore and PurgePrepare share one shape, a single required name without a role. The
// method name alone tells the three requests apart, so take care when copying one of them to make
// another.
struct Delete {
  std::string name;

  static constexpr std::string_view method_name = "delete";
  static constexpr auto params() {
    using R = Delete;
    return std::tuple{param("name", &R::name)};
  }
  friend bool operator==(const Delete&, const Delete&) = default;
};

struct Restore {
  std::string name;

  static constexpr std::string_view method_name = "restore";
  static constexpr auto params() {
    using R = Restore;
    return std::tuple{param("name", &R::name)};
  }
  friend bool operator==(const Restore&, const Restore&) = default;
};

// Like Status and Lock, this has an empty table and sends no role, unlike the other listing
// methods such as PartyList, which send the role.
struct ListDeleted {
  static constexpr std::string_view method_name = "list_deleted";
  static constexpr auto params() { return std::tuple{}; }
  friend bool operator==(const ListDeleted&, const ListDeleted&) = default;
};

struct PurgePrepare {
  std::string name;

  static constexpr std::string_view method_name = "purge_prepare";
  static constexpr auto params() {
    using R = PurgePrepare;
    return std::tuple{param("name", &R::name)};
  }
  friend bool operator==(const PurgePrepare&, const PurgePrepare&) = default;
};

// Takes a confirm_token beside the name, where PurgePrepare takes the name alone. Nothing here
// fills or checks the token: one left empty is still written, as an empty string.
struct Purge {
  std::string name;
  std::string confirm_token;

  static constexpr std::string_view method_name = "purge";
  static constexpr auto params() {
    using R = Purge;
    return std::tuple{param("name", &R::name), param("confirm_token", &R::confirm_token)};
  }
  friend bool operator==(const Purge&, const Purge&) = default;
};

// Both forms of absence meet in one request. With name "a" and nothing else set, the keys after
// `method` are name, role and session_id, the last one null; once field holds a value, a fourth
// key, field, follows them.
struct Resolve {
  std::string name;
  std::optional<std::string> session_id;
  std::optional<std::string> field;

  static constexpr std::string_view method_name = "resolve";
  static constexpr auto params() {
    using R = Resolve;
    // The role stands second here, directly after the name. Most tables put it last, so the
    // position has to be read from each table.
    return std::tuple{
        param("name", &R::name),
        role_slot,
        param_or_null("session_id", &R::session_id),
        param_or_omitted("field", &R::field),
    };
  }
  friend bool operator==(const Resolve&, const Resolve&) = default;
};

// Both numbers are written even when untouched, so a default Audit asks with limit 0 and offset 0.
// There is no separate state for "no limit given"; the caller has to set limit deliberately.
struct Audit {
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;

  static constexpr std::string_view method_name = "audit";
  static constexpr auto params() {
    using R = Audit;
    return std::tuple{param("limit", &R::limit), param("offset", &R::offset)};
  }
  friend bool operator==(const Audit&, const Audit&) = default;
};

// An empty names list is not the same as an absent one: names is required, so its key is written
// whatever the list's length. The cwd and agent_id keys are there too, as null when unset.
struct ScrubRegister {
  std::string session_id;
  std::vector<std::string> names;
  std::optional<std::string> cwd;
  std::optional<std::string> agent_id;

  static constexpr std::string_view method_name = "scrub_register";
  static constexpr auto params() {
    using R = ScrubRegister;
    return std::tuple{
        param("session_id", &R::session_id),
        param("names", &R::names),
        param_or_null("cwd", &R::cwd),
        param_or_null("agent_id", &R::agent_id),
        role_slot,
    };
  }
  friend bool operator==(const ScrubRegister&, const ScrubRegister&) = default;
};

// Names only the session; both the session and the role are sent each time.
struct ScrubFetch {
  std::string session_id;

  static constexpr std::string_view method_name = "scrub_fetch";
  static constexpr auto params() {
    using R = ScrubFetch;
    return std::tuple{param("session_id", &R::session_id), role_slot};
  }
  friend bool operator==(const ScrubFetch&, const ScrubFetch&) = default;
};

// Begins like Resolve with name and role, but then has a required purpose where Resolve has a
// nullable session_id. The field key is left out when unset, as in Resolve.
struct Reveal {
  std::string name;
  // Written in every reveal request. A caller that sets nothing sends the value-initialized
  // RevealPurpose, so the purpose should be chosen explicitly.
  RevealPurpose purpose{};
  std::optional<std::string> field;

  static constexpr std::string_view method_name = "reveal";
  static constexpr auto params() {
    using R = Reveal;
    return std::tuple{
        param("name", &R::name),
        role_slot,
        param("purpose", &R::purpose),
        param_or_omitted("field", &R::field),
    };
  }
  friend bool operator==(const Reveal&, const Reveal&) = default;
};

// The flag goes out as true or false, so the same method serves both directions. The default is
// false.
struct SecretSetNeverReveal {
  std::string name;
  bool value = false;

  static constexpr std::string_view method_name = "secret_set_never_reveal";
  static constexpr auto params() {
    using R = SecretSetNeverReveal;
    return std::tuple{param("name", &R::name), param("value", &R::value), role_slot};
  }
  friend bool operator==(const SecretSetNeverReveal&, const SecretSetNeverReveal&) = default;
};

// The mode is a required value with no absent state, so the request states a definite mode even if
// the caller did not set one.
struct SecretSetApproval {
  std::string name;
  ApprovalMode mode{};

  static constexpr std::string_view method_name = "secret_set_approval";
  static constexpr auto params() {
    using R = SecretSetApproval;
    return std::tuple{param("name", &R::name), param("mode", &R::mode), role_slot};
  }
  friend bool operator==(const SecretSetApproval&, const SecretSetApproval&) = default;
};

// An empty allowed_paths is still written under its key, so the request differs from one that
// lacks the key. The list has no nullable form here, unlike names in BreachCheck.
struct SecretSetAcl {
  std::string name;
  std::vector<std::string> allowed_paths;

  static constexpr std::string_view method_name = "secret_set_acl";
  static constexpr auto params() {
    using R = SecretSetAcl;
    return std::tuple{param("name", &R::name), param("allowed_paths", &R::allowed_paths), role_slot};
  }
  friend bool operator==(const SecretSetAcl&, const SecretSetAcl&) = default;
};

// The patch travels as a single value under the key patch. Its contents are not spread among the
// method's own keys, so they cannot collide with name or role.
struct SecretSetInventory {
  std::string name;
  InventoryPatch patch{};

  static constexpr std::string_view method_name = "secret_set_inventory";
  static constexpr auto params() {
    using R = SecretSetInventory;
    return std::tuple{param("name", &R::name), param("patch", &R::patch), role_slot};
  }
  friend bool operator==(const SecretSetInventory&, const SecretSetInventory&) = default;
};

// The first five parameters match those of AddFieldWithValue in key, order and treatment of
// absence. What differs is the method name and the role, which this method sends and the other
// does not.
struct SecretSetField {
  std::string name;
  std::string field;
  FieldKind kind{};
  // Unset, the label leaves no key behind. An optional that holds an empty string is a present
  // value and is written.
  std::optional<std::string> label;
  std::string value_b64;

  static constexpr std::string_view method_name = "secret_set_field";
  static constexpr auto params() {
    using R = SecretSetField;
    return std::tuple{
        param("name", &R::name),
        param("field", &R::field),
        param("kind", &R::kind),
        param_or_omitted("label", &R::label),
        param("value_b64", &R::value_b64),
        role_slot,
    };
  }
  friend bool operator==(const SecretSetField&, const SecretSetField&) = default;
};

// Two name and field pairs are given: source with an optional source_field, and target with a
// required field. Because source_field is omitted when unset, a request without it has target
// directly after source.
struct SecretMergeField {
  std::string source;
  std::optional<std::string> source_field;
  std::string target;
  std::string field;
  FieldKind kind{};
  std::optional<std::string> label;
  // Written in every request, and false unless the caller asks otherwise.
  bool consume = false;

  static constexpr std::string_view method_name = "secret_merge_field";
  static constexpr auto params() {
    using R = SecretMergeField;
    return std::tuple{
        param("source", &R::source),
        param_or_omitted("source_field", &R::source_field),
        param("target", &R::target),
        param("field", &R::field),
        param("kind", &R::kind),
        param_or_omitted("label", &R::label),
        param("consume", &R::consume),
        role_slot,
    };
  }
  friend bool operator==(const SecretMergeField&, const SecretMergeField&) = default;
};

// Sends a new kind for the name and nothing else; no fields or values travel with it.
struct SecretRetype {
  std::string name;
  SecretKind kind{};

  static constexpr std::string_view method_name = "secret_retype";
  static constexpr auto params() {
    using R = SecretRetype;
    return std::tuple{param("name", &R::name), param("kind", &R::kind), role_slot};
  }
  friend bool operator==(const SecretRetype&, const SecretRetype&) = default;
};

// Both the secret and the field are required. An empty field is sent as an empty string and is not
// treated as absent.
struct SecretRemoveField {
  std::string name;
  std::string field;

  static constexpr std::string_view method_name = "secret_remove_field";
  static constexpr auto params() {
    using R = SecretRemoveField;
    return std::tuple{param("name", &R::name), param("field", &R::field), role_slot};
  }
  friend bool operator==(const SecretRemoveField&, const SecretRemoveField&) = default;
};

// Names the field and then the changes. With no change set, new_name and new_kind are written as
// null, new_label is missing, and clear_label is false; the label thus follows a different rule
// from the other two.
struct SecretEditField {
  std::string name;
  std::string field;
  std::optional<std::string> new_name;
  // Being optional, this separates "no kind given" from the value-initialized FieldKind. A plain
  // FieldKind member, as in SecretSetField, could not express that.
  std::optional<FieldKind> new_kind;
  std::optional<std::string> new_label;
  // An unset new_label leaves no trace in the request, so this flag is what distinguishes a
  // request to clear the label from one that does not mention it. Nothing here stops a caller from
  // setting both.
  bool clear_label = false;

  static constexpr std::string_view method_name = "secret_edit_field";
  static constexpr auto params() {
    using R = SecretEditField;
    return std::tuple{
        param("name", &R::name),
        param("field", &R::field),
        param_or_null("new_name", &R::new_name),
        param_or_null("new_kind", &R::new_kind),
        param_or_omitted("new_label", &R::new_label),
        param("clear_label", &R::clear_label),
        role_slot,
    };
  }
  friend bool operator==(const SecretEditField&, const SecretEditField&) = default;
};

// The sequence of the strings is the message itself: {"a", "b"} and {"b", "a"} are different
// requests and also compare unequal.
struct SecretReorderFields {
  std::string name;
  std::vector<std::string> order;

  static constexpr std::string_view method_name = "secret_reorder_fields";
  static constexpr auto params() {
    using R = SecretReorderFields;
    return std::tuple{param("name", &R::name), param("order", &R::order), role_slot};
  }
  friend bool operator==(const SecretReorderFields&, const SecretReorderFields&) = default;
};

// Repeats Add's parameters and appends the list of fields; like Add it sends no role. A parameter
// changed in one of the two has to be changed in the other as well if they are to stay alike.
struct AddWithFields {
  std::string name;
  SecretKind kind{};
  std::optional<std::string> scope;
  std::optional<std::string> purpose;
  std::string value_b64;
  // The key is present even when the list is empty, so an AddWithFields without fields is not the
  // same text as an Add.
  std::vector<FieldSpec> fields;

  static constexpr std::string_view method_name = "add_with_fields";
  static constexpr auto params() {
    using R = AddWithFields;
    return std::tuple{
        param("name", &R::name),
        param("kind", &R::kind),
        param_or_null("scope", &R::scope),
        param_or_null("purpose", &R::purpose),
        param("value_b64", &R::value_b64),
        param("fields", &R::fields),
    };
  }
  friend bool operator==(const AddWithFields&, const AddWithFields&) = default;
};

// Sends no role, although its other parameters are those of SecretSetField. A role slot added here
// would change the request and also flip this method's entry in method_carries_role.
struct AddFieldWithValue {
  std::string name;
  std::string field;
  FieldKind kind{};
  std::optional<std::string> label;
  std::string value_b64;

  static constexpr std::string_view method_name = "add_field_with_value";
  static constexpr auto params() {
    using R = AddFieldWithValue;
    return std::tuple{
        param("name", &R::name),
        param("field", &R::field),
        param("kind", &R::kind),
        param_or_omitted("label", &R::label),
        param("value_b64", &R::value_b64),
    };
  }
  friend bool operator==(const AddFieldWithValue&, const AddFieldWithValue&) = default;
};

// The reason is required, so it is written even when empty. BrowserFillRequest has a nullable
// reason instead.
struct RequestReveal {
  std::string name;
  std::string reason;

  static constexpr std::string_view method_name = "request_reveal";
  static constexpr auto params() {
    using R = RequestReveal;
    return std::tuple{param("name", &R::name), param("reason", &R::reason), role_slot};
  }
  friend bool operator==(const RequestReveal&, const RequestReveal&) = default;
};

// The role is the only parameter, so this is not an empty table: the tuple holds one RoleSlot and
// carries_role is true for it.
struct PendingRevealRequests {
  static constexpr std::string_view method_name = "pending_reveal_requests";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const PendingRevealRequests&, const PendingRevealRequests&) = default;
};

// Refers to a request by its id and not by a secret's name, as ApprovalDecide and
// BrowserRequestDismiss also do.
struct RevealRequestDismiss {
  std::string request_id;

  static constexpr std::string_view method_name = "reveal_request_dismiss";
  static constexpr auto params() {
    using R = RevealRequestDismiss;
    return std::tuple{param("request_id", &R::request_id), role_slot};
  }
  friend bool operator==(const RevealRequestDismiss&, const RevealRequestDismiss&) = default;
};

// Both paths are required text and are passed on as given: nothing here makes them absolute or
// checks them. The session_id is written as null when unset.
struct RenderTemplate {
  std::string template_path;
  std::string dest_path;
  bool gitignore = false;
  std::optional<std::string> session_id;

  static constexpr std::string_view method_name = "render_template";
  static constexpr auto params() {
    using R = RenderTemplate;
    return std::tuple{
        param("template_path", &R::template_path),
        param("dest_path", &R::dest_path),
        param("gitignore", &R::gitignore),
        param_or_null("session_id", &R::session_id),
        role_slot,
    };
  }
  friend bool operator==(const RenderTemplate&, const RenderTemplate&) = default;
};

// Carries the path without a role. BrowserTaintCheck likewise sends no role, with a tab in place
// of the path.
struct TaintCheck {
  std::string path;

  static constexpr std::string_view method_name = "taint_check";
  static constexpr auto params() {
    using R = TaintCheck;
    return std::tuple{param("path", &R::path)};
  }
  friend bool operator==(const TaintCheck&, const TaintCheck&) = default;
};

struct PendingApprovals {
  static constexpr std::string_view method_name = "pending_approvals";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const PendingApprovals&, const PendingApprovals&) = default;
};

// One method for both outcomes, told apart by approve. Since approve starts as false, a caller
// that forgets it does not send an approval by accident.
struct ApprovalDecide {
  std::string request_id;
  bool approve = false;
  // Unset and 0 are different messages: the first is written as null, the second as the number 0.
  std::optional<std::uint64_t> ttl_secs;
  bool once = false;

  static constexpr std::string_view method_name = "approval_decide";
  static constexpr auto params() {
    using R = ApprovalDecide;
    return std::tuple{
        param("request_id", &R::request_id),
        param("approve", &R::approve),
        param_or_null("ttl_secs", &R::ttl_secs),
        param("once", &R::once),
        role_slot,
    };
  }
  friend bool operator==(const ApprovalDecide&, const ApprovalDecide&) = default;
};

// Identifies the secret by name, with a nullable session, where ApprovalDecide takes a request_id
// and an approve flag. The ttl_secs and once parameters follow the same rules in both.
struct Approve {
  std::string name;
  std::optional<std::string> session_id;
  std::optional<std::uint64_t> ttl_secs;
  bool once = false;

  static constexpr std::string_view method_name = "approve";
  static constexpr auto params() {
    using R = Approve;
    return std::tuple{
        param("name", &R::name),
        param_or_null("session_id", &R::session_id),
        param_or_null("ttl_secs", &R::ttl_secs),
        param("once", &R::once),
        role_slot,
    };
  }
  friend bool operator==(const Approve&, const Approve&) = default;
};

// Extends the parameters of RequestReveal with session_id and cwd. Both are nullable and keep
// their keys when unset, so this object has the same set of keys in each request.
struct RequestAccess {
  std::string name;
  std::string reason;
  std::optional<std::string> session_id;
  std::optional<std::string> cwd;

  static constexpr std::string_view method_name = "request_access";
  static constexpr auto params() {
    using R = RequestAccess;
    return std::tuple{
        param("name", &R::name),
        param("reason", &R::reason),
        param_or_null("session_id", &R::session_id),
        param_or_null("cwd", &R::cwd),
        role_slot,
    };
  }
  friend bool operator==(const RequestAccess&, const RequestAccess&) = default;
};

// Without a session the key is still sent, as null.
struct ListGrants {
  std::optional<std::string> session_id;

  static constexpr std::string_view method_name = "list_grants";
  static constexpr auto params() {
    using R = ListGrants;
    return std::tuple{param_or_null("session_id", &R::session_id), role_slot};
  }
  friend bool operator==(const ListGrants&, const ListGrants&) = default;
};

// Both selectors may be unset at once; the request then carries name and session_id as null and
// nothing in it narrows the call. A caller that means one secret or one session must make sure
// that the optional really holds a value.
struct ReleaseGrants {
  std::optional<std::string> name;
  std::optional<std::string> session_id;

  static constexpr std::string_view method_name = "release_grants";
  static constexpr auto params() {
    using R = ReleaseGrants;
    return std::tuple{
        param_or_null("name", &R::name),
        param_or_null("session_id", &R::session_id),
        role_slot,
    };
  }
  friend bool operator==(const ReleaseGrants&, const ReleaseGrants&) = default;
};

// Same shape as SecretHistoryList: a name and the role, told apart by the method name.
struct Describe {
  std::string name;

  static constexpr std::string_view method_name = "describe";
  static constexpr auto params() {
    using R = Describe;
    return std::tuple{param("name", &R::name), role_slot};
  }
  friend bool operator==(const Describe&, const Describe&) = default;
};

// Gathers many independent changes in one request. Tags are changed by two lists, one to add and
// one to remove, while notes, env, tier and expires_at each pair an optional new value with a
// clear flag. With only the name set, notes, env and tier are null, the four flags are false, and
// expires_at and pinned are missing.
struct UpdateMetadata {
  std::string name;
  std::vector<std::string> add_tags;
  std::vector<std::string> remove_tags;
  std::optional<std::string> notes;
  // An unset notes is written as null whatever this flag says, so null on its own does not express
  // clearing; the flag does. The pairs for env and tier work the same way.
  bool clear_notes = false;
  std::optional<SecretEnv> env;
  bool clear_env = false;
  std::optional<SecretTier> tier;
  bool clear_tier = false;
  // Left out when unset, unlike notes, env and tier. Changing it to param_or_null would add a null
  // key to each request that does not touch the expiry.
  std::optional<std::string> expires_at;
  bool clear_expires_at = false;
  // An optional bool gives three messages: unset leaves the key out, false and true are both
  // written. Test it with has_value(), since converting the optional itself to bool only tells
  // whether it is set, not what it holds.
  std::optional<bool> pinned;

  static constexpr std::string_view method_name = "update_metadata";
  static constexpr auto params() {
    using R = UpdateMetadata;
    return std::tuple{
        param("name", &R::name),
        param("add_tags", &R::add_tags),
        param("remove_tags", &R::remove_tags),
        param_or_null("notes", &R::notes),
        param("clear_notes", &R::clear_notes),
        param_or_null("env", &R::env),
        param("clear_env", &R::clear_env),
        param_or_null("tier", &R::tier),
        param("clear_tier", &R::clear_tier),
        param_or_omitted("expires_at", &R::expires_at),
        param("clear_expires_at", &R::clear_expires_at),
        param_or_omitted("pinned", &R::pinned),
        role_slot,
    };
  }
  friend bool operator==(const UpdateMetadata&, const UpdateMetadata&) = default;
};

// Asks by name alone; SecretHistoryRestore adds an index to the same shape.
struct SecretHistoryList {
  std::string name;

  static constexpr std::string_view method_name = "secret_history_list";
  static constexpr auto params() {
    using R = SecretHistoryList;
    return std::tuple{param("name", &R::name), role_slot};
  }
  friend bool operator==(const SecretHistoryList&, const SecretHistoryList&) = default;
};

struct SecretHistoryRestore {
  std::string name;
  // The default 0 is written like any other index, so an index the caller forgot cannot be told
  // from one chosen as 0.
  std::uint32_t index = 0;

  static constexpr std::string_view method_name = "secret_history_restore";
  static constexpr auto params() {
    using R = SecretHistoryRestore;
    return std::tuple{param("name", &R::name), param("index", &R::index), role_slot};
  }
  friend bool operator==(const SecretHistoryRestore&, const SecretHistoryRestore&) = default;
};

// Both names are required, and nothing here checks that they differ or that new_name is filled.
struct SecretDuplicate {
  std::string name;
  std::string new_name;

  static constexpr std::string_view method_name = "secret_duplicate";
  static constexpr auto params() {
    using R = SecretDuplicate;
    return std::tuple{param("name", &R::name), param("new_name", &R::new_name), role_slot};
  }
  friend bool operator==(const SecretDuplicate&, const SecretDuplicate&) = default;
};

// Follows the value and flag pairs of UpdateMetadata, but sends no role and omits nothing: purpose
// and scope are null when unset, so each request has the same keys.
struct UpdateBasics {
  std::string name;
  std::optional<std::string> purpose;
  bool clear_purpose = false;
  std::optional<std::string> scope;
  bool clear_scope = false;

  static constexpr std::string_view method_name = "update_basics";
  static constexpr auto params() {
    using R = UpdateBasics;
    return std::tuple{
        param("name", &R::name),
        param_or_null("purpose", &R::purpose),
        param("clear_purpose", &R::clear_purpose),
        param_or_null("scope", &R::scope),
        param("clear_scope", &R::clear_scope),
    };
  }
  friend bool operator==(const UpdateBasics&, const UpdateBasics&) = default;
};

// With interval_days unset and clear false the request holds null and false. With clear true the
// number may still be unset, and only the flag differs between the two messages.
struct SetRotation {
  std::string name;
  std::optional<std::uint32_t> interval_days;
  bool clear = false;

  static constexpr std::string_view method_name = "set_rotation";
  static constexpr auto params() {
    using R = SetRotation;
    return std::tuple{
        param("name", &R::name),
        param_or_null("interval_days", &R::interval_days),
        param("clear", &R::clear),
    };
  }
  friend bool operator==(const SetRotation&, const SetRotation&) = default;
};

struct RotationDue {
  // A signed number, so negative values can be written, unlike the unsigned limit and offset of
  // Audit.
  std::int64_t within_days = 0;

  static constexpr std::string_view method_name = "rotation_due";
  static constexpr auto params() {
    using R = RotationDue;
    return std::tuple{param("within_days", &R::within_days)};
  }
  friend bool operator==(const RotationDue&, const RotationDue&) = default;
};

// Takes the role and no name, so a caller cannot narrow the request to one secret.
struct SecretStrengthReport {
  static constexpr std::string_view method_name = "secret_strength_report";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const SecretStrengthReport&, const SecretStrengthReport&) = default;
};

// All three parameters are required, force included; it is written as false unless set. The
// passphrase is a parameter of its own, separate from those of Unlock and RotatePassphrase.
struct BackupExport {
  std::string dest;
  std::string backup_passphrase;
  bool force = false;

  static constexpr std::string_view method_name = "backup_export";
  static constexpr auto params() {
    using R = BackupExport;
    return std::tuple{
        param("dest", &R::dest),
        param("backup_passphrase", &R::backup_passphrase),
        param("force", &R::force),
        role_slot,
    };
  }
  friend bool operator==(const BackupExport&, const BackupExport&) = default;
};

struct BackupImport {
  std::string src;
  std::string backup_passphrase;
  // Free text, not an enum, so the compiler does not catch a misspelled choice. Left untouched, it
  // is written as an empty string.
  std::string on_conflict;

  static constexpr std::string_view method_name = "backup_import";
  static constexpr auto params() {
    using R = BackupImport;
    return std::tuple{
        param("src", &R::src),
        param("backup_passphrase", &R::backup_passphrase),
        param("on_conflict", &R::on_conflict),
        role_slot,
    };
  }
  friend bool operator==(const BackupImport&, const BackupImport&) = default;
};

// Sends only the new passphrase; the current one is not a parameter.
struct RotatePassphrase {
  std::string new_passphrase;

  static constexpr std::string_view method_name = "rotate_passphrase";
  static constexpr auto params() {
    using R = RotatePassphrase;
    return std::tuple{param("new_passphrase", &R::new_passphrase), role_slot};
  }
  friend bool operator==(const RotatePassphrase&, const RotatePassphrase&) = default;
};

// The role stands before force here, not at the end. PairAcceptStart places the two in the same
// order, so force is the last key in both start requests.
struct PairInitStart {
  std::string relay_url;
  std::string session_id;
  bool force = false;

  static constexpr std::string_view method_name = "pair_init_start";
  static constexpr auto params() {
    using R = PairInitStart;
    return std::tuple{
        param("relay_url", &R::relay_url),
        param("session_id", &R::session_id),
        role_slot,
        param("force", &R::force),
    };
  }
  friend bool operator==(const PairInitStart&, const PairInitStart&) = default;
};

// The finish step names its session by pair_session, a key distinct from the session_id that
// PairInitStart sends. Both strings must come from the caller, as nothing here links a finish to
// its start.
struct PairInitFinish {
  std::string pair_session;
  std::string peer_msg_b64;

  static constexpr std::string_view method_name = "pair_init_finish";
  static constexpr auto params() {
    using R = PairInitFinish;
    return std::tuple{
        param("pair_session", &R::pair_session),
        param("peer_msg_b64", &R::peer_msg_b64),
        role_slot,
    };
  }
  friend bool operator==(const PairInitFinish&, const PairInitFinish&) = default;
};

// Has a pairing_code where PairInitStart has relay_url and session_id; the role and force follow
// in the same order.
struct PairAcceptStart {
  std::string pairing_code;
  bool force = false;

  static constexpr std::string_view method_name = "pair_accept_start";
  static constexpr auto params() {
    using R = PairAcceptStart;
    return std::tuple{param("pairing_code", &R::pairing_code), role_slot, param("force", &R::force)};
  }
  friend bool operator==(const PairAcceptStart&, const PairAcceptStart&) = default;
};

// Has the two parameters of PairInitFinish and, before the role, a third required text,
// sealed_handoff_b64. The strings are stored as supplied, without any encoding here.
struct PairAcceptFinish {
  std::string pair_session;
  std::string peer_msg_b64;
  std::string sealed_handoff_b64;

  static constexpr std::string_view method_name = "pair_accept_finish";
  static constexpr auto params() {
    using R = PairAcceptFinish;
    return std::tuple{
        param("pair_session", &R::pair_session),
        param("peer_msg_b64", &R::peer_msg_b64),
        param("sealed_handoff_b64", &R::sealed_handoff_b64),
        role_slot,
    };
  }
  friend bool operator==(const PairAcceptFinish&, const PairAcceptFinish&) = default;
};

// SyncStatus, SyncForget and SyncNow differ in nothing but their method names; each sends just the
// role.
struct SyncStatus {
  static constexpr std::string_view method_name = "sync_status";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

struct SyncForget {
  static constexpr std::string_view method_name = "sync_forget";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const SyncForget&, const SyncForget&) = default;
};

// Two value and flag pairs that can be set independently. To change the relay alone, set
// relay_url: bearer_token then goes out as null and clear_bearer_token as false. To clear the
// token, the flag has to be true, because the null is the same in both cases.
struct SyncConfigure {
  std::optional<std::string> relay_url;
  bool clear_relay_url = false;
  std::optional<std::string> bearer_token;
  bool clear_bearer_token = false;

  static constexpr std::string_view method_name = "sync_configure";
  static constexpr auto params() {
    using R = SyncConfigure;
    return std::tuple{
        param_or_null("relay_url", &R::relay_url),
        param("clear_relay_url", &R::clear_relay_url),
        param_or_null("bearer_token", &R::bearer_token),
        param("clear_bearer_token", &R::clear_bearer_token),
        role_slot,
    };
  }
  friend bool operator==(const SyncConfigure&, const SyncConfigure&) = default;
};

struct SyncNow {
  static constexpr std::string_view method_name = "sync_now";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const SyncNow&, const SyncNow&) = default;
};

struct Capabilities {
  static constexpr std::string_view method_name = "capabilities";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The required parameters come first and first_secret may be absent as a whole, in which case it
// is written as null. Value and kind details of a first secret travel inside that one record, not
// as keys of the method.
struct FirstRunCommit {
  std::string passphrase;
  UnlockMethod unlock_method{};
  std::optional<FirstSecret> first_secret;

  static constexpr std::string_view method_name = "first_run_commit";
  static constexpr auto params() {
    using R = FirstRunCommit;
    return std::tuple{
        param("passphrase", &R::passphrase),
        param("unlock_method", &R::unlock_method),
        param_or_null("first_secret", &R::first_secret),
        role_slot,
    };
  }
  friend bool operator==(const FirstRunCommit&, const FirstRunCommit&) = default;
};

// The same passphrase and unlock_method as FirstRunCommit, in the same order but without
// first_secret.
struct RestashKeychain {
  std::string passphrase;
  UnlockMethod unlock_method{};

  static constexpr std::string_view method_name = "restash_keychain";
  static constexpr auto params() {
    using R = RestashKeychain;
    return std::tuple{
        param("passphrase", &R::passphrase),
        param("unlock_method", &R::unlock_method),
        role_slot,
    };
  }
  friend bool operator==(const RestashKeychain&, const RestashKeychain&) = default;
};

struct UnlockMethodStatus {
  static constexpr std::string_view method_name = "unlock_method_status";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const UnlockMethodStatus&, const UnlockMethodStatus&) = default;
};

// Unlike RestashKeychain, this carries no passphrase, only the unlock_method. That value has no
// absent state, so an untouched request sends the value-initialized UnlockMethod.
struct TryAutoRestash {
  UnlockMethod unlock_method{};

  static constexpr std::string_view method_name = "try_auto_restash";
  static constexpr auto params() {
    using R = TryAutoRestash;
    return std::tuple{param("unlock_method", &R::unlock_method), role_slot};
  }
  friend bool operator==(const TryAutoRestash&, const TryAutoRestash&) = default;
};

// The draft is one nested value under the key draft. ProjectCreate and SpaceCreate follow the same
// pattern with their own draft types.
struct PartyCreate {
  PartyDraft draft{};

  static constexpr std::string_view method_name = "party_create";
  static constexpr auto params() {
    using R = PartyCreate;
    return std::tuple{param("draft", &R::draft), role_slot};
  }
  friend bool operator==(const PartyCreate&, const PartyCreate&) = default;
};

struct PartyList {
  static constexpr std::string_view method_name = "party_list";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const PartyList&, const PartyList&) = default;
};

struct PartyDescribe {
  std::string id;

  static constexpr std::string_view method_name = "party_describe";
  static constexpr auto params() {
    using R = PartyDescribe;
    return std::tuple{param("id", &R::id), role_slot};
  }
  friend bool operator==(const PartyDescribe&, const PartyDescribe&) = default;
};

// The id stands beside the patch and not inside it, so the record to change and the changes stay
// separate. ProjectUpdate and SpaceUpdate are laid out alike.
struct PartyUpdate {
  std::string id;
  // A default-constructed patch is still written under its key; the method itself does not skip a
  // patch without changes.
  PartyPatch patch{};

  static constexpr std::string_view method_name = "party_update";
  static constexpr auto params() {
    using R = PartyUpdate;
    return std::tuple{param("id", &R::id), param("patch", &R::patch), role_slot};
  }
  friend bool operator==(const PartyUpdate&, const PartyUpdate&) = default;
};

struct ProjectCreate {
  ProjectDraft draft{};

  static constexpr std::string_view method_name = "project_create";
  static constexpr auto params() {
    using R = ProjectCreate;
    return std::tuple{param("draft", &R::draft), role_slot};
  }
  friend bool operator==(const ProjectCreate&, const ProjectCreate&) = default;
};

struct ProjectList {
  static constexpr std::string_view method_name = "project_list";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const ProjectList&, const ProjectList&) = default;
};

// Parties and projects each have a describe method that takes an id, while no such method is
// defined here for spaces.
struct ProjectDescribe {
  std::string id;

  static constexpr std::string_view method_name = "project_describe";
  static constexpr auto params() {
    using R = ProjectDescribe;
    return std::tuple{param("id", &R::id), role_slot};
  }
  friend bool operator==(const ProjectDescribe&, const ProjectDescribe&) = default;
};

struct ProjectUpdate {
  std::string id;
  ProjectPatch patch{};

  static constexpr std::string_view method_name = "project_update";
  static constexpr auto params() {
    using R = ProjectUpdate;
    return std::tuple{param("id", &R::id), param("patch", &R::patch), role_slot};
  }
  friend bool operator==(const ProjectUpdate&, const ProjectUpdate&) = default;
};

struct SpaceCreate {
  SpaceDraft draft{};

  static constexpr std::string_view method_name = "space_create";
  static constexpr auto params() {
    using R = SpaceCreate;
    return std::tuple{param("draft", &R::draft), role_slot};
  }
  friend bool operator==(const SpaceCreate&, const SpaceCreate&) = default;
};

struct SpaceList {
  static constexpr std::string_view method_name = "space_list";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const SpaceList&, const SpaceList&) = default;
};

struct SpaceUpdate {
  std::string id;
  SpacePatch patch{};

  static constexpr std::string_view method_name = "space_update";
  static constexpr auto params() {
    using R = SpaceUpdate;
    return std::tuple{param("id", &R::id), param("patch", &R::patch), role_slot};
  }
  friend bool operator==(const SpaceUpdate&, const SpaceUpdate&) = default;
};

// SpaceDelete, ProjectDelete and PartyDelete share one shape, an id and the role. The type of
// record comes from the method name alone, so an id must be paired with the right struct.
struct SpaceDelete {
  std::string id;

  static constexpr std::string_view method_name = "space_delete";
  static constexpr auto params() {
    using R = SpaceDelete;
    return std::tuple{param("id", &R::id), role_slot};
  }
  friend bool operator==(const SpaceDelete&, const SpaceDelete&) = default;
};

// One survivor and a list of absorbed ids are sent in a single request. The ids are plain strings
// that do not show what they refer to, so kind has to be set to match them; nothing here checks
// that survivor_id is missing from absorbed_ids.
struct EntityMerge {
  EntityKind kind{};
  std::string survivor_id;
  std::vector<std::string> absorbed_ids;
  // False by default and written explicitly, so a caller has to opt in to send apply as true.
  bool apply = false;

  static constexpr std::string_view method_name = "entity_merge";
  static constexpr auto params() {
    using R = EntityMerge;
    return std::tuple{
        param("kind", &R::kind),
        param("survivor_id", &R::survivor_id),
        param("absorbed_ids", &R::absorbed_ids),
        param("apply", &R::apply),
        role_slot,
    };
  }
  friend bool operator==(const EntityMerge&, const EntityMerge&) = default;
};

struct ProjectDelete {
  std::string id;

  static constexpr std::string_view method_name = "project_delete";
  static constexpr auto params() {
    using R = ProjectDelete;
    return std::tuple{param("id", &R::id), role_slot};
  }
  friend bool operator==(const ProjectDelete&, const ProjectDelete&) = default;
};

struct PartyDelete {
  std::string id;

  static constexpr std::string_view method_name = "party_delete";
  static constexpr auto params() {
    using R = PartyDelete;
    return std::tuple{param("id", &R::id), role_slot};
  }
  friend bool operator==(const PartyDelete&, const PartyDelete&) = default;
};

struct BreachCheck {
  // Absent and empty are two different messages: an unset optional is written as null, while a set
  // one with no elements is written as an empty list. Assign a vector only when a list is really
  // meant.
  std::optional<std::vector<std::string>> names;

  static constexpr std::string_view method_name = "breach_check";
  static constexpr auto params() {
    using R = BreachCheck;
    return std::tuple{param_or_null("names", &R::names), role_slot};
  }
  friend bool operator==(const BreachCheck&, const BreachCheck&) = default;
};

// The query is nullable and keeps its key, so a request by origin alone still contains query as
// null.
struct BrowserCandidates {
  std::string origin;
  std::optional<std::string> query;

  static constexpr std::string_view method_name = "browser_candidates";
  static constexpr auto params() {
    using R = BrowserCandidates;
    return std::tuple{param("origin", &R::origin), param_or_null("query", &R::query), role_slot};
  }
  friend bool operator==(const BrowserCandidates&, const BrowserCandidates&) = default;
};

// The fields list and initiator are required, while tab_id and request_id are null when unset.
// Since link_origin is written as false by default, each request shows openly whether it was asked
// for.
struct BrowserFill {
  std::string name;
  std::string origin;
  // Optional, so that no tab is distinct from tab 0; BrowserTabEvent has a plain number instead
  // because its tab is required.
  std::optional<std::int64_t> tab_id;
  std::vector<BrowserField> fields;
  FillInitiator initiator{};
  std::optional<std::string> request_id;
  bool link_origin = false;

  static constexpr std::string_view method_name = "browser_fill";
  static constexpr auto params() {
    using R = BrowserFill;
    return std::tuple{
        param("name", &R::name),
        param("origin", &R::origin),
        param_or_null("tab_id", &R::tab_id),
        param("fields", &R::fields),
        param("initiator", &R::initiator),
        param_or_null("request_id", &R::request_id),
        param("link_origin", &R::link_origin),
        role_slot,
    };
  }
  friend bool operator==(const BrowserFill&, const BrowserFill&) = default;
};

// Here the name may be absent, written as null, while the origin and both texts are required. The
// username and password are stored as supplied, and an empty one is still written.
struct BrowserSaveLogin {
  std::string origin;
  std::optional<std::string> name;
  std::string username_b64;
  std::string password_b64;

  static constexpr std::string_view method_name = "browser_save_login";
  static constexpr auto params() {
    using R = BrowserSaveLogin;
    return std::tuple{
        param("origin", &R::origin),
        param_or_null("name", &R::name),
        param("username_b64", &R::username_b64),
        param("password_b64", &R::password_b64),
        role_slot,
    };
  }
  friend bool operator==(const BrowserSaveLogin&, const BrowserSaveLogin&) = default;
};

struct BrowserTabEvent {
  // Starts at 0, and that 0 is written like a real tab number, so the caller must set it.
  std::int64_t tab_id = 0;
  BrowserTabEventKind event{};
  std::optional<std::string> origin;

  static constexpr std::string_view method_name = "browser_tab_event";
  static constexpr auto params() {
    using R = BrowserTabEvent;
    return std::tuple{
        param("tab_id", &R::tab_id),
        param("event", &R::event),
        param_or_null("origin", &R::origin),
        role_slot,
    };
  }
  friend bool operator==(const BrowserTabEvent&, const BrowserTabEvent&) = default;
};

// Sends no role and has one nullable parameter, so its object always has the single key tab_id
// besides the method name.
struct BrowserTaintCheck {
  std::optional<std::int64_t> tab_id;

  static constexpr std::string_view method_name = "browser_taint_check";
  static constexpr auto params() {
    using R = BrowserTaintCheck;
    return std::tuple{param_or_null("tab_id", &R::tab_id)};
  }
  friend bool operator==(const BrowserTaintCheck&, const BrowserTaintCheck&) = default;
};

// Unlike BrowserFill, this names no origin and no fields: just the secret, with a tab and a reason
// that are both written as null when unset.
struct BrowserFillRequest {
  std::string name;
  std::optional<std::int64_t> tab_id;
  std::optional<std::string> reason;

  static constexpr std::string_view method_name = "browser_fill_request";
  static constexpr auto params() {
    using R = BrowserFillRequest;
    return std::tuple{
        param("name", &R::name),
        param_or_null("tab_id", &R::tab_id),
        param_or_null("reason", &R::reason),
        role_slot,
    };
  }
  friend bool operator==(const BrowserFillRequest&, const BrowserFillRequest&) = default;
};

// The counterpart of PendingRevealRequests for the browser; the two have the same shape, so again
// the method name is the only difference besides the type.
struct BrowserPendingRequests {
  static constexpr std::string_view method_name = "browser_pending_requests";
  static constexpr auto params() {
    return std::tuple{role_slot};
  }
  friend bool operator==(const BrowserPendingRequests&, const BrowserPendingRequests&) = default;
};

// Has the same key and role as RevealRequestDismiss. The request_id does not say which of the two
// sorts of request it belongs to, so the caller must choose the matching struct.
struct BrowserRequestDismiss {
  std::string request_id;

  static constexpr std::string_view method_name = "browser_request_dismiss";
  static constexpr auto params() {
    using R = BrowserRequestDismiss;
    return std::tuple{param("request_id", &R::request_id), role_slot};
  }
  friend bool operator==(const BrowserRequestDismiss&, const BrowserRequestDismiss&) = default;
};

}  // namespace method

// Variants in the protocol's order: the index of a method is its number.
using Method = std::variant<
    method::Status,
    method::Unlock,
    method::Lock,
    method::List,
    method::Add,
    method::Update,
    method::Capture,
    method::Delete,
    method::Restore,
    method::ListDeleted,
    method::PurgePrepare,
    method::Purge,
    method::Resolve,
    method::Audit,
    method::ScrubRegister,
    method::ScrubFetch,
    method::Reveal,
    method::SecretSetNeverReveal,
    method::SecretSetApproval,
    method::SecretSetAcl,
    method::SecretSetInventory,
    method::SecretSetField,
    method::SecretMergeField,
    method::SecretRetype,
    method::SecretRemoveField,
    method::SecretEditField,
    method::SecretReorderFields,
    method::AddWithFields,
    method::AddFieldWithValue,
    method::RequestReveal,
    method::PendingRevealRequests,
    method::RevealRequestDismiss,
    method::RenderTemplate,
    method::TaintCheck,
    method::PendingApprovals,
    method::ApprovalDecide,
    method::Approve,
    method::RequestAccess,
    method::ListGrants,
    method::ReleaseGrants,
    method::Describe,
    method::UpdateMetadata,
    method::SecretHistoryList,
    method::SecretHistoryRestore,
    method::SecretDuplicate,
    method::UpdateBasics,
    method::SetRotation,
    method::RotationDue,
    method::SecretStrengthReport,
    method::BackupExport,
    method::BackupImport,
    method::RotatePassphrase,
    method::PairInitStart,
    method::PairInitFinish,
    method::PairAcceptStart,
    method::PairAcceptFinish,
    method::SyncStatus,
    method::SyncForget,
    method::SyncConfigure,
    method::SyncNow,
    method::Capabilities,
    method::FirstRunCommit,
    method::RestashKeychain,
    method::UnlockMethodStatus,
    method::TryAutoRestash,
    method::PartyCreate,
    method::PartyList,
    method::PartyDescribe,
    method::PartyUpdate,
    method::ProjectCreate,
    method::ProjectList,
    method::ProjectDescribe,
    method::ProjectUpdate,
    method::SpaceCreate,
    method::SpaceList,
    method::SpaceUpdate,
    method::SpaceDelete,
    method::EntityMerge,
    method::ProjectDelete,
    method::PartyDelete,
    method::BreachCheck,
    method::BrowserCandidates,
    method::BrowserFill,
    method::BrowserSaveLogin,
    method::BrowserTabEvent,
    method::BrowserTaintCheck,
    method::BrowserFillRequest,
    method::BrowserPendingRequests,
    method::BrowserRequestDismiss>;

// Derived from the variant, so the tables below grow with it: the 89 alternatives give indices 0
// (Status) to 88 (BrowserRequestDismiss). Inserting a method in the middle moves all those after
// it; one put before Lock would change Lock from 2 to 3.
inline constexpr std::size_t method_count = std::variant_size_v<Method>;

namespace detail {
// Finds out at compile time whether a method sends a role by searching its own table, so no
// separate list of such methods has to be kept in step.
template <class M>
constexpr bool has_role_slot() {
  // std::apply hands the table's entries to the lambda, and the fold asks of each whether its type
  // is RoleSlot. Since p is a const reference, decltype(p) is one too, and without remove_cvref_t
  // no entry would match. The closing false is the result for an empty table, such as that of
  // Status.
  return std::apply([](const auto&... p) { return (std::is_same_v<std::remove_cvref_t<decltype(p)>, RoleSlot> || ... || false); },
                    M::params());
}
// Expands the indices 0 to method_count - 1 into one array, so the name at position i belongs to
// alternative i of Method.
template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> method_names(std::index_sequence<I...>) {
  // The name is read from each struct's static constant, so a type without method_name in the
  // variant fails to compile here. For index 3 the alternative is List and the entry is "list".
  return {std::variant_alternative_t<I, Method>::method_name...};
}
// Builds the role flags over the same indices as method_names, so one index serves both tables.
template <std::size_t... I>
constexpr std::array<bool, sizeof...(I)> method_roles(std::index_sequence<I...>) {
  // The first four entries are false, false, false and true: Status, Unlock and Lock have no role
  // slot, and List has one.
  return {has_role_slot<std::variant_alternative_t<I, Method>>()...};
}
}  // namespace detail

// The wire names of the methods, by index.
inline constexpr auto method_names = detail::method_names(std::make_index_sequence<method_count>{});
// Whether each method, by index, carries the sender's role.
inline constexpr auto method_carries_role = detail::method_roles(std::make_index_sequence<method_count>{});

// A table lookup instead of std::visit. The index is used unchecked, so the Method must hold an
// alternative; a variant left valueless by an exception has variant_npos as its index, far past
// the table. The returned view refers to a string literal and stays valid after the Method is
// gone.
constexpr std::string_view method_name(const Method& m) noexcept { return method_names[m.index()]; }
// Tells from the type of method alone, not from its parameter values, whether a role will be part
// of the request. It has the same precondition on the index as method_name.
constexpr bool carries_role(const Method& m) noexcept { return method_carries_role[m.index()]; }

// Appends the method object (the value of the request's `method` key).
void write_method(std::string& out, const Method& m, ClientRole role);

}  // namespace zelk::proto

// Secret completeness: the scan that finds secrets stored in a shape that
// leaks an account identity to agents or hides what is missing, the repairs
// it proposes, and the two text functions behind both (finding an e-mail
// address in a purpose and rewriting the purpose without it).
//
// Everything here is pure: the scan looks at names, kinds, field names and
// purposes (never a value), and the same list always gives the same findings
// in the same order. Findings travel to the front end as JSON and come back
// unchanged as the argument of a repair, so they have a writer and a reader;
// repair steps and refusals stay inside the application.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/records/enums.hpp"
#include "zelk/proto/records/secret.hpp"

namespace zelk::proto {

// Which check produced a finding; the order is the order findings of one
// secret are sorted in.
enum class Detector : std::uint8_t { identity_in_purpose, pii_in_purpose, orphan_pair, kind_mismatch, template_gap };

// high: the repair is structurally certain; low: a person should review it.
enum class Confidence : std::uint8_t { low, high };

template <>
struct EnumTraits<Detector> {
  static constexpr std::array<std::string_view, 5> names{"identity_in_purpose", "pii_in_purpose", "orphan_pair",
                                                         "kind_mismatch", "template_gap"};
};

template <>
struct EnumTraits<Confidence> {
  static constexpr std::array<std::string_view, 2> names{"low", "high"};
};

// A half-open range of byte offsets into a UTF-8 purpose text.
struct ByteSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  static constexpr std::string_view record_name = "ByteSpan";
  static constexpr auto fields() {
    using R = ByteSpan;
    return std::tuple{required("start", &R::start), required("end", &R::end)};
  }
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// The repair a finding proposes: a tagged union keyed by `fix`.
struct Fix {
  // Move the e-mail address out of the purpose into a field (the scan always
  // proposes `username`), rewrite the purpose, and maybe retype the secret.
  struct ExtractIdentity {
    std::string field;
    ByteSpan span;
    std::optional<std::string> purpose_after;  // none: nothing of the purpose remains
    std::optional<SecretKind> retype_to;

    static constexpr std::string_view record_name = "variant Fix::ExtractIdentity";
    static constexpr auto fields() {
      using R = ExtractIdentity;
      return std::tuple{required("field", &R::field), required("span", &R::span),
                        optional("purpose_after", &R::purpose_after), optional("retype_to", &R::retype_to)};
    }
    friend bool operator==(const ExtractIdentity&, const ExtractIdentity&) = default;
  };
  // Fold this secret (the identity half of a split credential) into `target`
  // as the field `field`.
  struct MergeInto {
    std::string target;
    std::string field;
    FieldKind field_kind{};

    static constexpr std::string_view record_name = "variant Fix::MergeInto";
    static constexpr auto fields() {
      using R = MergeInto;
      return std::tuple{required("target", &R::target), required("field", &R::field),
                        required("field_kind", &R::field_kind)};
    }
    friend bool operator==(const MergeInto&, const MergeInto&) = default;
  };
  // Take the e-mail address out of the purpose (the identity already sits in
  // a field).
  struct RedactPurpose {
    ByteSpan span;
    std::optional<std::string> purpose_after;

    static constexpr std::string_view record_name = "variant Fix::RedactPurpose";
    static constexpr auto fields() {
      using R = RedactPurpose;
      return std::tuple{required("span", &R::span), optional("purpose_after", &R::purpose_after)};
    }
    friend bool operator==(const RedactPurpose&, const RedactPurpose&) = default;
  };
  struct Retype {
    SecretKind to{};

    static constexpr std::string_view record_name = "variant Fix::Retype";
    static constexpr auto fields() {
      using R = Retype;
      return std::tuple{required("to", &R::to)};
    }
    friend bool operator==(const Retype&, const Retype&) = default;
  };
  // A required field is missing; only the person can supply its value.
  struct CollectField {
    std::string field;
    FieldKind field_kind{};
    std::string label;  // English label from the kind template

    static constexpr std::string_view record_name = "variant Fix::CollectField";
    static constexpr auto fields() {
      using R = CollectField;
      return std::tuple{required("field", &R::field), required("field_kind", &R::field_kind),
                        required("label", &R::label)};
    }
    friend bool operator==(const CollectField&, const CollectField&) = default;
  };

  static constexpr std::array<std::string_view, 5> tags{"extract_identity", "merge_into", "redact_purpose", "retype",
                                                        "collect_field"};

  std::variant<ExtractIdentity, MergeInto, RedactPurpose, Retype, CollectField> value;

  std::string_view tag() const noexcept { return tags[value.index()]; }
  friend bool operator==(const Fix&, const Fix&) = default;
};

Read<Fix> read_fix(Value& v, const ReadCtx& ctx);
void write_fix(std::string& out, const Fix& fix);

template <>
struct Codec<Fix> {
  static Read<Fix> read(Value& v, const ReadCtx& ctx) { return read_fix(v, ctx); }
  static void write(std::string& out, const Fix& f) { write_fix(out, f); }
};

struct Finding {
  std::string secret;  // name of the secret the finding is about
  Detector detector{};
  Confidence confidence{};
  // The one English sentence that explains the finding, naming the secret,
  // as a finding read from text carries it. The scan leaves it out: its
  // sentence is made from the finding's parts (see detail()) when it is
  // written or asked for, since a large vault has thousands of findings.
  std::optional<std::string> detail_text;
  Fix fix;
  // The secret's kind when it was scanned, which some sentences name (for
  // a finding without detail_text).
  SecretKind secret_kind{};

  // The sentence: detail_text, or the one made from the finding's parts.
  std::string detail() const;
  // Appends the sentence to `out`.
  void append_detail(std::string& out) const;

  // The same finding: equal parts and the same sentence.
  friend bool operator==(const Finding& a, const Finding& b);
};

Read<Finding> read_finding(Value& v, const ReadCtx& ctx);
void write_finding(std::string& out, const Finding& finding);

template <>
struct Codec<Finding> {
  static Read<Finding> read(Value& v, const ReadCtx& ctx) { return read_finding(v, ctx); }
  static void write(std::string& out, const Finding& f) { write_finding(out, f); }
};

struct HealthScan {
  std::uint64_t checked = 0;  // how many secrets the scan was given
  std::vector<Finding> findings;

  static constexpr std::string_view record_name = "HealthScan";
  static constexpr auto fields() {
    using R = HealthScan;
    return std::tuple{required("checked", &R::checked), required("findings", &R::findings)};
  }
  friend bool operator==(const HealthScan&, const HealthScan&) = default;
};

// One change to the vault that a repair is made of; each names the secret it
// changes.
struct RepairStep {
  struct SetField {
    std::string secret;
    std::string field;
    std::string value;
    FieldKind kind = FieldKind::text;
    friend bool operator==(const SetField&, const SetField&) = default;
  };
  struct SetPurpose {
    std::string secret;
    std::optional<std::string> purpose;  // none clears the purpose
    friend bool operator==(const SetPurpose&, const SetPurpose&) = default;
  };
  struct SetKind {
    std::string secret;
    SecretKind kind{};
    friend bool operator==(const SetKind&, const SetKind&) = default;
  };
  struct MergeField {
    std::string source;
    std::string target;
    std::string field;
    FieldKind kind{};
    friend bool operator==(const MergeField&, const MergeField&) = default;
  };

  std::variant<SetField, SetPurpose, SetKind, MergeField> value;
  friend bool operator==(const RepairStep&, const RepairStep&) = default;
};

// Why a repair is refused; nothing is changed.
enum class RepairError : std::uint8_t { secret_vanished, purpose_changed, only_human };

std::string_view repair_error_text(RepairError e) noexcept;

namespace completeness {

// The byte span of the first e-mail-like address in `text`, or none.
std::optional<ByteSpan> find_email(std::string_view text);

// `purpose` without [start, end), without the lead-in words and separators
// just before it ("login as", "user: " ...) and the separators just after it.
// The span must lie on character boundaries with start <= end <= size (the
// callers pass spans from find_email); any other span gives the purpose
// unchanged.
std::string strip_span(std::string_view purpose, std::size_t start, std::size_t end);

// Every finding for `secrets`, sorted by secret name (bytes) and detector.
std::vector<Finding> scan(std::span<const SecretMeta> secrets);

// The kind_mismatch finding of one secret, or none.
std::optional<Finding> kind_mismatch(const SecretMeta& secret);

// The identity text (the address as the purpose now reads) when the secret's
// purpose still gives the same span and the same rewritten purpose.
std::expected<std::string, RepairError> current_identity(std::span<const SecretMeta> secrets, std::string_view name,
                                                         std::uint64_t start, std::uint64_t end,
                                                         const std::optional<std::string>& purpose_after);

// The ordered changes that carry out the finding's fix, checked against the
// current list.
std::expected<std::vector<RepairStep>, RepairError> repair_steps(std::span<const SecretMeta> secrets,
                                                                 const Finding& finding);

}  // namespace completeness
}  // namespace zelk::proto

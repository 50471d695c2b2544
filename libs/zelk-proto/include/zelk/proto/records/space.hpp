// Spaces: named, coloured groups of secrets; what a space follows (its
// anchor); and the list filter that serves both the `list` request and a
// filter anchor's rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/records/enums.hpp"

namespace zelk::proto {

// ---------------------------------------------------------------- list filter

// Up to five conditions on a secret. A present text is a condition even when
// empty. All five keys are always written, null when absent.
struct ListFilter {
  std::optional<std::string> provider;
  std::optional<std::string> project;
  std::optional<std::string> client;
  std::optional<SecretEnv> env;
  std::optional<SecretTier> tier;

  bool is_empty() const noexcept { return !provider && !project && !client && !env && !tier; }

  static constexpr std::string_view record_name = "ListFilter";
  static constexpr auto fields() {
    using R = ListFilter;
    return std::tuple{
        optional("provider", &R::provider).array_default(),
        optional("project", &R::project).array_default(),
        optional("client", &R::client).array_default(),
        optional("env", &R::env).array_default(),
        optional("tier", &R::tier).array_default(),
    };
  }
  friend bool operator==(const ListFilter&, const ListFilter&) = default;
};

// ---------------------------------------------------------------- anchor

// What a space follows besides its hand-picked secrets. On the wire an object
// tagged by `kind` ("manual", "party", "project", "filter") holding the
// variant's one field beside the tag, or an array whose first element is the
// tag. In a reply the tag may also be the variant's index.
struct SpaceAnchor {
  enum class Kind : std::uint8_t { manual, party, project, filter };
  static constexpr std::array<std::string_view, 4> tags{"manual", "party", "project", "filter"};

  // Only the hand-picked secrets.
  struct Manual {
    friend bool operator==(const Manual&, const Manual&) = default;
  };
  // Every secret linked to the party, in any role.
  struct Party {
    std::string party_id;
    static constexpr std::string_view record_name = "variant SpaceAnchor::Party";
    static constexpr auto fields() { return std::tuple{required("party_id", &Party::party_id)}; }
    friend bool operator==(const Party&, const Party&) = default;
  };
  // Every secret linked to the project.
  struct Project {
    std::string project_id;
    static constexpr std::string_view record_name = "variant SpaceAnchor::Project";
    static constexpr auto fields() { return std::tuple{required("project_id", &Project::project_id)}; }
    friend bool operator==(const Project&, const Project&) = default;
  };
  // Every secret that meets the rule.
  struct Filter {
    ListFilter rule;
    static constexpr std::string_view record_name = "variant SpaceAnchor::Filter";
    static constexpr auto fields() { return std::tuple{required("rule", &Filter::rule)}; }
    friend bool operator==(const Filter&, const Filter&) = default;
  };

  std::variant<Manual, Party, Project, Filter> value;  // Manual by default

  Kind kind() const noexcept { return static_cast<Kind>(value.index()); }

  static SpaceAnchor manual() { return SpaceAnchor{}; }
  static SpaceAnchor party(std::string id) { return SpaceAnchor{Party{std::move(id)}}; }
  static SpaceAnchor project(std::string id) { return SpaceAnchor{Project{std::move(id)}}; }
  static SpaceAnchor filter(ListFilter rule) { return SpaceAnchor{Filter{std::move(rule)}}; }

  friend bool operator==(const SpaceAnchor&, const SpaceAnchor&) = default;
};

Read<SpaceAnchor> read_space_anchor(Value& v, const ReadCtx& ctx);
void write_space_anchor(std::string& out, const SpaceAnchor& anchor);

template <>
struct Codec<SpaceAnchor> {
  static Read<SpaceAnchor> read(Value& v, const ReadCtx& ctx) { return read_space_anchor(v, ctx); }
  static void write(std::string& out, const SpaceAnchor& a) { write_space_anchor(out, a); }
};

// ---------------------------------------------------------------- icons, colours

enum class SpaceIcon : std::uint8_t { box, building, person, code, server, wallet, flask, moon };
enum class SpaceColor : std::uint8_t { neutral, sky, moss, amber, rust, iris };

template <>
struct EnumTraits<SpaceIcon> {
  static constexpr std::array<std::string_view, 8> names{"box",    "building", "person", "code",
                                                         "server", "wallet",   "flask",  "moon"};
};

template <>
struct EnumTraits<SpaceColor> {
  static constexpr std::array<std::string_view, 6> names{"neutral", "sky", "moss", "amber", "rust", "iris"};
};

// ---------------------------------------------------------------- spaces

// A named group of secrets. The daemon gives the id, slug, order and
// creation time and works out the members.
struct Space {
  std::string id;
  std::string name;
  std::string slug;
  SpaceIcon icon = SpaceIcon::box;
  SpaceColor color = SpaceColor::neutral;
  std::uint32_t order = 0;  // place among the spaces
  SpaceAnchor anchor;
  std::vector<std::string> include;  // names of the secrets picked by hand
  bool confidential = false;         // the name is hidden from agents
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> device_id;
  std::optional<std::string> deleted_at;

  static constexpr std::string_view record_name = "Space";
  static constexpr auto fields() {
    using R = Space;
    return std::tuple{
        required("id", &R::id),
        required("name", &R::name),
        required("slug", &R::slug),
        defaulted("icon", &R::icon),
        defaulted("color", &R::color),
        defaulted("order", &R::order),
        defaulted("anchor", &R::anchor),
        defaulted("include", &R::include).omit_if_empty(),
        defaulted("confidential", &R::confidential),
        required("created_at", &R::created_at),
        optional("updated_at", &R::updated_at).omit_if_absent().array_default(),
        optional("device_id", &R::device_id).omit_if_absent().array_default(),
        optional("deleted_at", &R::deleted_at).omit_if_absent().array_default(),
    };
  }
  friend bool operator==(const Space&, const Space&) = default;
};

// The short form of a space. Read only.
struct SpaceView {
  std::string id;
  std::optional<std::string> name;
  std::uint32_t order = 0;
  bool confidential = false;

  static constexpr std::string_view record_name = "SpaceView";
  static constexpr auto fields() {
    using R = SpaceView;
    return std::tuple{
        required("id", &R::id),
        optional("name", &R::name).array_default(),
        required("order", &R::order),
        defaulted("confidential", &R::confidential),
    };
  }
  friend bool operator==(const SpaceView&, const SpaceView&) = default;
};

// A space with the names of the secrets that belong to it. Read only.
struct SpaceWithMembers {
  Space space;
  std::vector<std::string> members;

  static constexpr std::string_view record_name = "SpaceWithMembers";
  static constexpr auto fields() {
    using R = SpaceWithMembers;
    return std::tuple{required("space", &R::space), required("members", &R::members)};
  }
  friend bool operator==(const SpaceWithMembers&, const SpaceWithMembers&) = default;
};

struct SpaceViewWithMembers {
  SpaceView space;
  std::vector<std::string> members;

  static constexpr std::string_view record_name = "SpaceViewWithMembers";
  static constexpr auto fields() {
    using R = SpaceViewWithMembers;
    return std::tuple{required("space", &R::space), required("members", &R::members)};
  }
  friend bool operator==(const SpaceViewWithMembers&, const SpaceViewWithMembers&) = default;
};

}  // namespace zelk::proto

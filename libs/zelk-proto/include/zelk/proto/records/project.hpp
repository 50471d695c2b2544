// Projects that secrets serve, their short form, and the daemon's plan for
// merging parties or projects.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/codec.hpp"

namespace zelk::proto {

enum class ProjectStatus : std::uint8_t { active, archived };

template <>
struct EnumTraits<ProjectStatus> {
  static constexpr std::array<std::string_view, 2> names{"active", "archived"};
};

// The full record. The writer never writes null; `status` and
// `confidential` are always written (a project read without them is active
// and not confidential).
struct Project {
  std::string id;
  std::string name;
  std::string slug;
  std::vector<std::string> aliases;
  std::optional<std::string> party_id;  // the party the project belongs to
  std::optional<std::string> repo_path;
  ProjectStatus status = ProjectStatus::active;
  bool confidential = false;  // the name is hidden from agents
  std::string created_at;
  std::optional<std::string> updated_at;
  std::optional<std::string> device_id;
  std::optional<std::string> deleted_at;
  std::optional<std::string> merged_into;
  std::vector<std::string> merged_ids;

  static constexpr std::string_view record_name = "Project";
  static constexpr auto fields() {
    using R = Project;
    return std::tuple{
        required("id", &R::id),
        required("name", &R::name),
        required("slug", &R::slug),
        defaulted("aliases", &R::aliases).omit_if_empty(),
        optional("party_id", &R::party_id).omit_if_absent().array_default(),
        optional("repo_path", &R::repo_path).omit_if_absent().array_default(),
        defaulted("status", &R::status),
        defaulted("confidential", &R::confidential),
        required("created_at", &R::created_at),
        optional("updated_at", &R::updated_at).omit_if_absent().array_default(),
        optional("device_id", &R::device_id).omit_if_absent().array_default(),
        optional("deleted_at", &R::deleted_at).omit_if_absent().array_default(),
        optional("merged_into", &R::merged_into).omit_if_absent().array_default(),
        defaulted("merged_ids", &R::merged_ids).omit_if_empty(),
    };
  }
  friend bool operator==(const Project&, const Project&) = default;
};

// The short form the daemon may send instead of a Project. Unlike a Project
// it may lack a name and a slug, and must carry its status. Read only.
struct ProjectView {
  std::string id;
  std::optional<std::string> name;
  std::optional<std::string> slug;
  ProjectStatus status{};
  bool confidential = false;

  static constexpr std::string_view record_name = "ProjectView";
  static constexpr auto fields() {
    using R = ProjectView;
    return std::tuple{
        required("id", &R::id),
        optional("name", &R::name).array_default(),
        optional("slug", &R::slug).array_default(),
        required("status", &R::status),
        defaulted("confidential", &R::confidential),
    };
  }
  friend bool operator==(const ProjectView&, const ProjectView&) = default;
};

// The daemon's plan for folding several parties or projects into one (the
// survivor). Read only; the lists are texts taken without interpretation.
struct MergePlan {
  std::string survivor_id;
  std::string survivor_name;
  std::vector<std::string> absorbed_ids;
  std::vector<std::string> absorbed_names;
  std::vector<std::string> affected_secrets;
  std::vector<std::string> kept_aliases;
  std::vector<std::string> already_merged;
  std::vector<std::string> discarded_fields;

  static constexpr std::string_view record_name = "MergePlan";
  static constexpr auto fields() {
    using R = MergePlan;
    return std::tuple{
        required("survivor_id", &R::survivor_id),
        required("survivor_name", &R::survivor_name),
        required("absorbed_ids", &R::absorbed_ids),
        required("absorbed_names", &R::absorbed_names),
        required("affected_secrets", &R::affected_secrets),
        required("kept_aliases", &R::kept_aliases),
        required("already_merged", &R::already_merged),
        defaulted("discarded_fields", &R::discarded_fields),
    };
  }
  friend bool operator==(const MergePlan&, const MergePlan&) = default;
};

}  // namespace zelk::proto

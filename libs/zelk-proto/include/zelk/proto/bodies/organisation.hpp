// Reply bodies of the organisation records: parties, projects, spaces and
// merge plans. Each has one required field; a full record and its short view
// share the field's key, and only the reply's kind tells them apart.
#pragma once

#include <string_view>
#include <tuple>
#include <vector>

#include "zelk/proto/codec.hpp"
#include "zelk/proto/records/party.hpp"
#include "zelk/proto/records/project.hpp"
#include "zelk/proto/records/space.hpp"

namespace zelk::proto::body {

struct Party {
  proto::Party party;

  static constexpr std::string_view kind = "party";
  static constexpr std::string_view record_name = "variant ResponseBody::Party";
  static constexpr auto fields() { return std::tuple{required("party", &Party::party)}; }
};

struct PartyView {
  proto::PartyView party;

  static constexpr std::string_view kind = "party_view";
  static constexpr std::string_view record_name = "variant ResponseBody::PartyView";
  static constexpr auto fields() { return std::tuple{required("party", &PartyView::party)}; }
};

struct Parties {
  std::vector<proto::Party> parties;

  static constexpr std::string_view kind = "parties";
  static constexpr std::string_view record_name = "variant ResponseBody::Parties";
  static constexpr auto fields() { return std::tuple{required("parties", &Parties::parties)}; }
};

struct PartyViews {
  std::vector<proto::PartyView> parties;

  static constexpr std::string_view kind = "party_views";
  static constexpr std::string_view record_name = "variant ResponseBody::PartyViews";
  static constexpr auto fields() { return std::tuple{required("parties", &PartyViews::parties)}; }
};

struct Project {
  proto::Project project;

  static constexpr std::string_view kind = "project";
  static constexpr std::string_view record_name = "variant ResponseBody::Project";
  static constexpr auto fields() { return std::tuple{required("project", &Project::project)}; }
};

struct ProjectView {
  proto::ProjectView project;

  static constexpr std::string_view kind = "project_view";
  static constexpr std::string_view record_name = "variant ResponseBody::ProjectView";
  static constexpr auto fields() { return std::tuple{required("project", &ProjectView::project)}; }
};

struct Projects {
  std::vector<proto::Project> projects;

  static constexpr std::string_view kind = "projects";
  static constexpr std::string_view record_name = "variant ResponseBody::Projects";
  static constexpr auto fields() { return std::tuple{required("projects", &Projects::projects)}; }
};

struct Spaces {
  std::vector<SpaceWithMembers> spaces;

  static constexpr std::string_view kind = "spaces";
  static constexpr std::string_view record_name = "variant ResponseBody::Spaces";
  static constexpr auto fields() { return std::tuple{required("spaces", &Spaces::spaces)}; }
};

struct SpaceViews {
  std::vector<SpaceViewWithMembers> spaces;

  static constexpr std::string_view kind = "space_views";
  static constexpr std::string_view record_name = "variant ResponseBody::SpaceViews";
  static constexpr auto fields() { return std::tuple{required("spaces", &SpaceViews::spaces)}; }
};

struct Space {
  proto::Space space;

  static constexpr std::string_view kind = "space";
  static constexpr std::string_view record_name = "variant ResponseBody::Space";
  static constexpr auto fields() { return std::tuple{required("space", &Space::space)}; }
};

struct SpaceView {
  proto::SpaceView space;

  static constexpr std::string_view kind = "space_view";
  static constexpr std::string_view record_name = "variant ResponseBody::SpaceView";
  static constexpr auto fields() { return std::tuple{required("space", &SpaceView::space)}; }
};

struct MergePlan {
  proto::MergePlan plan;

  static constexpr std::string_view kind = "merge_plan";
  static constexpr std::string_view record_name = "variant ResponseBody::MergePlan";
  static constexpr auto fields() { return std::tuple{required("plan", &MergePlan::plan)}; }
};

struct ProjectViews {
  std::vector<proto::ProjectView> projects;

  static constexpr std::string_view kind = "project_views";
  static constexpr std::string_view record_name = "variant ResponseBody::ProjectViews";
  static constexpr auto fields() { return std::tuple{required("projects", &ProjectViews::projects)}; }
};

}  // namespace zelk::proto::body

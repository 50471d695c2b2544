// The stand-in daemon's organisation records and access requests: spaces with
// the secrets that belong to them, projects, parties, the agents' pending
// approvals and reveal requests, and the grants that approvals hand out.

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "standin_state.hpp"

namespace zelk::testing {

using State = StandinDaemon::State;
namespace m = proto::method;
using proto::ErrorCode;
using proto::ResponseBody;

namespace {


// Answers requests that list, create, change and delete organisation records, and keeps the queues
// of approvals, grants and reveal requests, all as plain vectors in the shared State. A handler
// returns a refusal or a response body, and makes its refusal checks before it changes anything,
// so a refused request leaves the records as they were. New ids come from one counter that all
// record kinds share. Which secrets belong to a space is worked out on each listing and not
// stored. The handlers take no lock themselves, while the seeding functions at the end lock the
// state's mutex.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An empty string counts as blank, because all_of holds for an empty range. The cast matters:
// isspace is undefined for negative char values.
bool blank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Lower-case letters and digits; every other run of characters becomes one
// hyphen, none at either end.
std::string slugify(std::string_view name) {
  // A gap is only remembered, and its hyphen is written when the next kept character arrives, so "
  // My App (v2) " gives "my-app-v2". A name with nothing to keep, such as "***", gives "item". The
  // test against 0x80 keeps out bytes that a locale might count as letters.
  std::string out;
  bool gap = false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) != 0 && u < 0x80) {
      if (gap && !out.empty()) out += '-';
      out += static_cast<char>(std::tolower(u));
      gap = false;
    } else {
      gap = true;
    }
  }
  return out.empty() ? std::string("item") : out;
}

// Returns a pointer into the vector, or null if no record has the id. Adding to or erasing from
// that vector can invalidate the pointer, so use it before doing either.
template <class R>
R* by_id(std::vector<R>& list, std::string_view id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const R& r) { return r.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Another record than `self` already carries `name` (letter case ignored).
template <class R>
bool name_taken(const std::vector<R>& list, std::string_view name, std::string_view self = {}) {
  // Records marked deleted do not hold on to their names. Leaving out self lets a record be
  // renamed from "Acme" to "ACME" without clashing with itself.
  const std::string wanted = lower(name);
  return std::any_of(list.begin(), list.end(),
                     [&](const R& r) { return r.id != self && !r.deleted_at && lower(r.name) == wanted; });
}

// A present value replaces, a clear flag removes (the flag wins).
void apply(std::optional<std::string>& field, const std::optional<std::string>& value, bool clear) {
  // With neither a value nor the flag the field keeps what it has, which is how a patch leaves it
  // alone.
  if (value) field = value;
  if (clear) field.reset();
}

// Looks in the list as it grows, so repeats within add are dropped too: an empty list plus a, b, a
// becomes a, b. The comparison is exact, letter case included.
void add_unique(std::vector<std::string>& list, const std::vector<std::string>& add) {
  for (const auto& a : add) {
    if (std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
  }
}

void remove_all(std::vector<std::string>& list, const std::vector<std::string>& remove) {
  std::erase_if(list, [&](const std::string& s) { return std::find(remove.begin(), remove.end(), s) != remove.end(); });
}

Outcome no_space(std::string_view id) { return refuse(ErrorCode::not_found, "no space with id " + in_quotes(id)); }
Outcome no_project(std::string_view id) { return refuse(ErrorCode::not_found, "no project with id " + in_quotes(id)); }
Outcome no_party(std::string_view id) { return refuse(ErrorCode::not_found, "no party with id " + in_quotes(id)); }

}  // namespace

// ---------------------------------------------------------------- spaces

namespace {

// The names of the live secrets that belong to `space`: those its anchor
// pulls in and those listed in it by hand, in name order.
std::vector<std::string> members_of(const State& st, const proto::Space& space) {
  // Stays null for other anchors, and for an anchor whose project was deleted, since ProjectDelete
  // leaves spaces as they are. Matching by name or slug is then skipped.
  const proto::Project* project = nullptr;
  if (const auto* a = std::get_if<proto::SpaceAnchor::Project>(&space.anchor.value)) {
    for (const auto& p : st.projects) {
      if (p.id == a->project_id) project = &p;
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, s] : st.secrets) {
    if (s.meta.deleted_at) continue;
    const auto& inv = s.meta.inventory;
    // The hand-made list decides first and the anchor can only add to it, so a listed secret stays
    // a member whatever the anchor says.
    bool in = std::find(space.include.begin(), space.include.end(), name) != space.include.end();
    // For a project prj_3 named "Web Shop" with slug "web-shop", a secret joins if its project_ids
    // hold prj_3 or its own project text is exactly one of those two. An anchor kind without a
    // branch here adds nothing.
    std::visit(
        [&](const auto& a) {
          using A = std::remove_cvref_t<decltype(a)>;
          if constexpr (std::is_same_v<A, proto::SpaceAnchor::Party>) {
            in = in || std::any_of(inv.party_links.begin(), inv.party_links.end(),
                                   [&](const proto::SecretPartyLink& l) { return l.party_id == a.party_id; });
          } else if constexpr (std::is_same_v<A, proto::SpaceAnchor::Project>) {
            in = in || std::find(inv.project_ids.begin(), inv.project_ids.end(), a.project_id) != inv.project_ids.end();
            in = in || (project != nullptr && inv.project && (*inv.project == project->name || *inv.project == project->slug));
          } else if constexpr (std::is_same_v<A, proto::SpaceAnchor::Filter>) {
            // All five conditions must hold together; an unset env or tier sets no condition.
            const auto& f = a.rule;
            in = in || (matches(f.provider, inv.provider) && matches(f.project, inv.project) &&
                        matches(f.client, inv.client) && (!f.env || s.meta.env == f.env) &&
                        (!f.tier || s.meta.tier == f.tier));
          }
        },
        space.anchor.value);
    if (in) out.push_back(name);
  }
  return out;
}

}  // namespace

Outcome State::handle(const m::SpaceList&) {
  proto::body::Spaces out;
  // Sorts pointers so that the stored vector keeps its order; the stable sort leaves spaces with
  // equal order values as they stand there.
  std::vector<const proto::Space*> ordered;
  for (const auto& s : spaces) ordered.push_back(&s);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const proto::Space* a, const proto::Space* b) { return a->order < b->order; });
  for (const auto* s : ordered) out.spaces.push_back({*s, members_of(*this, *s)});
  return ResponseBody{std::move(out)};
}

namespace {

// Returns a refusal if the anchor points to a party or project that does not exist, and nothing if
// it may be used. Other anchor kinds pass unchecked.
std::optional<Outcome> check_anchor(State& st, const proto::SpaceAnchor& anchor) {
  if (const auto* a = std::get_if<proto::SpaceAnchor::Party>(&anchor.value)) {
    if (by_id(st.parties, a->party_id) == nullptr) return no_party(a->party_id);
  }
  if (const auto* a = std::get_if<proto::SpaceAnchor::Project>(&anchor.value)) {
    if (by_id(st.projects, a->project_id) == nullptr) return no_project(a->project_id);
  }
  return std::nullopt;
}

// A name for a new record, or a new name for the record `self`: not blank,
// and not the name of another record of the list.
template <class R>
std::optional<Outcome> check_name(const std::vector<R>& list, std::string_view what, std::string_view name,
                                  std::string_view self = {}) {
  // Names are compared and stored untrimmed, so " Web" and "Web" count as two names.
  if (blank(name)) return bad_request(std::string(what) + " name must not be empty");
  if (name_taken(list, name, self)) {
    return refuse(ErrorCode::already_exists, "a " + std::string(what) + " named " + in_quotes(name) + " already exists");
  }
  return std::nullopt;
}

}  // namespace

Outcome State::handle(const m::SpaceCreate& r) {
  if (auto bad = check_name(spaces, "space", r.draft.name)) return *bad;
  if (auto bad = check_anchor(*this, r.draft.anchor)) return *bad;
  proto::Space s;
  // The counter is shared, so sp_5 may be followed by prj_6. It moves only after the checks above,
  // so a refused draft uses up no number.
  s.id = "sp_" + std::to_string(next_org_id++);
  s.name = r.draft.name;
  s.slug = slugify(r.draft.name);
  s.icon = r.draft.icon;
  s.color = r.draft.color;
  // Puts the new space last: existing orders 0, 1 and 4 give 5. The first space keeps the default
  // order.
  for (const auto& other : spaces) s.order = std::max(s.order, other.order + 1);
  s.anchor = r.draft.anchor;
  s.created_at = ts(now());
  // The list takes a copy first, because the return below moves s into the response.
  spaces.push_back(s);
  log("space_create", std::nullopt, std::nullopt, "ok");
  return ResponseBody{proto::body::Space{std::move(s)}};
}

Outcome State::handle(const m::SpaceUpdate& r) {
  proto::Space* s = by_id(spaces, r.id);
  if (s == nullptr) return no_space(r.id);
  const auto& p = r.patch;
  if (p.name) {
    // Checks both name and anchor before the first write, so a patch with a good name and a bad
    // anchor changes nothing.
    if (auto bad = check_name(spaces, "space", *p.name, s->id)) return *bad;
  }
  if (p.anchor) {
    if (auto bad = check_anchor(*this, *p.anchor)) return *bad;
  }
  if (p.name) {
    s->name = *p.name;
    s->slug = slugify(*p.name);
  }
  if (p.icon) s->icon = *p.icon;
  if (p.color) s->color = *p.color;
  if (p.order) s->order = *p.order;
  if (p.anchor) s->anchor = *p.anchor;
  // Adding comes before removing, so a name in both lists ends up removed. The names are not
  // checked against the secrets; members_of walks the secrets, so an unknown name simply shows no
  // member.
  add_unique(s->include, p.add_include);
  remove_all(s->include, p.remove_include);
  if (p.confidential) s->confidential = *p.confidential;
  s->updated_at = ts(now());
  return ResponseBody{proto::body::Space{*s}};
}

Outcome State::handle(const m::SpaceDelete& r) {
  if (by_id(spaces, r.id) == nullptr) return no_space(r.id);
  // Only the grouping goes; the secrets that were members are not touched.
  std::erase_if(spaces, [&](const proto::Space& s) { return s.id == r.id; });
  log("space_delete", std::nullopt, std::nullopt, "ok");
  return ResponseBody{proto::body::Ok{}};
}

// ---------------------------------------------------------------- projects

Outcome State::handle(const m::ProjectList&) { return ResponseBody{proto::body::Projects{projects}}; }

Outcome State::handle(const m::ProjectDescribe& r) {
  const proto::Project* p = by_id(projects, r.id);
  if (p == nullptr) return no_project(r.id);
  return ResponseBody{proto::body::Project{*p}};
}

Outcome State::handle(const m::ProjectCreate& r) {
  const auto& d = r.draft;
  if (auto bad = check_name(projects, "project", d.name)) return *bad;
  if (d.party_id && by_id(parties, *d.party_id) == nullptr) return no_party(*d.party_id);
  proto::Project p;
  p.id = "prj_" + std::to_string(next_org_id++);
  p.name = d.name;
  p.slug = slugify(d.name);
  // Going through add_unique drops repeated aliases from the draft.
  add_unique(p.aliases, d.aliases);
  p.party_id = d.party_id;
  p.repo_path = d.repo_path;
  p.created_at = ts(now());
  projects.push_back(p);
  log("project_create", std::nullopt, std::nullopt, "ok");
  return ResponseBody{proto::body::Project{std::move(p)}};
}

Outcome State::handle(const m::ProjectUpdate& r) {
  proto::Project* p = by_id(projects, r.id);
  if (p == nullptr) return no_project(r.id);
  const auto& c = r.patch;
  if (c.name) {
    if (auto bad = check_name(projects, "project", *c.name, p->id)) return *bad;
  }
  // The party must exist even if clear_party_id is also set and would win below.
  if (c.party_id && by_id(parties, *c.party_id) == nullptr) return no_party(*c.party_id);
  if (c.name) {
    p->name = *c.name;
    // The slug follows the name on every rename, and members_of matches on both, so a rename can
    // change which secrets a project's space pulls in by text.
    p->slug = slugify(*c.name);
  }
  apply(p->party_id, c.party_id, c.clear_party_id);
  apply(p->repo_path, c.repo_path, c.clear_repo_path);
  if (c.status) p->status = *c.status;
  add_unique(p->aliases, c.add_aliases);
  remove_all(p->aliases, c.remove_aliases);
  if (c.confidential) p->confidential = *c.confidential;
  p->updated_at = ts(now());
  return ResponseBody{proto::body::Project{*p}};
}

Outcome State::handle(const m::ProjectDelete& r) {
  if (by_id(projects, r.id) == nullptr) return no_project(r.id);
  std::erase_if(projects, [&](const proto::Project& p) { return p.id == r.id; });
  // Takes the id out of every secret, deleted ones included, so no secret keeps a link to the
  // missing project. The free project text of a secret stays.
  for (auto& [name, s] : secrets) remove_all(s.meta.inventory.project_ids, {r.id});
  log("project_delete", std::nullopt, std::nullopt, "ok");
  return ResponseBody{proto::body::Ok{}};
}

// ---------------------------------------------------------------- parties

Outcome State::handle(const m::PartyList&) { return ResponseBody{proto::body::Parties{parties}}; }

Outcome State::handle(const m::PartyDescribe& r) {
  const proto::Party* p = by_id(parties, r.id);
  if (p == nullptr) return no_party(r.id);
  return ResponseBody{proto::body::Party{*p}};
}

Outcome State::handle(const m::PartyCreate& r) {
  const auto& d = r.draft;
  if (auto bad = check_name(parties, "party", d.name)) return *bad;
  proto::Party p;
  p.id = "pty_" + std::to_string(next_org_id++);
  p.kind = d.kind;
  p.name = d.name;
  p.legal_name = d.legal_name;
  p.domain = d.domain;
  p.title = d.title;
  p.email = d.email;
  p.phone = d.phone;
  p.created_at = ts(now());
  parties.push_back(p);
  log("party_create", std::nullopt, std::nullopt, "ok");
  return ResponseBody{proto::body::Party{std::move(p)}};
}

Outcome State::handle(const m::PartyUpdate& r) {
  proto::Party* p = by_id(parties, r.id);
  if (p == nullptr) return no_party(r.id);
  const auto& c = r.patch;
  if (c.name) {
    if (auto bad = check_name(parties, "party", *c.name, p->id)) return *bad;
    // The name can be written at once, since no later step in this handler can refuse the patch.
    p->name = *c.name;
  }
  apply(p->legal_name, c.legal_name, c.clear_legal_name);
  apply(p->domain, c.domain, c.clear_domain);
  apply(p->title, c.title, c.clear_title);
  apply(p->email, c.email, c.clear_email);
  apply(p->phone, c.phone, c.clear_phone);
  p->updated_at = ts(now());
  return ResponseBody{proto::body::Party{*p}};
}

Outcome State::handle(const m::PartyDelete& r) {
  if (by_id(parties, r.id) == nullptr) return no_party(r.id);
  std::erase_if(parties, [&](const proto::Party& p) { return p.id == r.id; });
  // Links to the party are cleared from secrets and then projects. A space anchored to the party
  // stays, but with the links gone its anchor pulls in nothing, leaving the secrets in its include
  // list.
  for (auto& [name, s] : secrets) {
    std::erase_if(s.meta.inventory.party_links, [&](const proto::SecretPartyLink& l) { return l.party_id == r.id; });
  }
  for (auto& p : projects) {
    // A project without a party never matches, since an empty optional does not equal a string.
    if (p.party_id == r.id) p.party_id.reset();
  }
  log("party_delete", std::nullopt, std::nullopt, "ok");
  return ResponseBody{proto::body::Ok{}};
}

// ---------------------------------------------------------------- approvals, grants, reveal requests

namespace {

// How long an approval's pass lasts when the person gives no time.
constexpr std::uint64_t kDefaultGrantSecs = 600;

}  // namespace

Outcome State::handle(const m::PendingApprovals&) { return ResponseBody{proto::body::PendingApprovals{pending_approvals}}; }

Outcome State::handle(const m::ApprovalDecide& r) {
  const auto it = std::find_if(pending_approvals.begin(), pending_approvals.end(),
                               [&](const proto::PendingApprovalInfo& p) { return p.id == r.request_id; });
  if (it == pending_approvals.end()) {
    return refuse(ErrorCode::not_found, "no pending approval with id " + in_quotes(r.request_id));
  }
  // Comes before the erase so that the request stays pending after this refusal. An absent
  // ttl_secs does not equal 0 and passes; a denial ignores the value.
  if (r.approve && r.ttl_secs == 0u) return bad_request("ttl_secs must be at least 1");
  // Copied because the erase invalidates the iterator, and the grant and the log entry still need
  // the name and session.
  const proto::PendingApprovalInfo request = *it;
  pending_approvals.erase(it);
  if (r.approve) {
    // Without a time the pass lasts 600 seconds. The cap of ten 365-day years, 315360000 seconds,
    // keeps a huge request from overflowing the time point when it is added to now.
    const auto ttl = std::chrono::seconds(std::min<std::uint64_t>(r.ttl_secs.value_or(kDefaultGrantSecs), 10 * 365 * 86400ull));
    // The grant keeps the request's session, and once gives it a single remaining use; otherwise
    // it has no use count and ends by time or release.
    grants.push_back(Grant{request.name, request.session_id, now() + ttl,
                           r.once ? std::optional<std::uint32_t>(1) : std::nullopt});
  }
  log("approval_decide", request.name, std::nullopt, r.approve ? "ok" : "denied");
  return ResponseBody{proto::body::Ok{}};
}

Outcome State::handle(const m::ListGrants& r) {
  // The clock is read once, so the pruning and the remaining times below agree. Listing therefore
  // changes state: expired grants are dropped here.
  const auto t = now();
  std::erase_if(grants, [&](const Grant& g) { return g.expires <= t; });
  proto::body::Grants out;
  for (const auto& g : grants) {
    // A grant without a session is listed for any session asked about; one bound to a session is
    // hidden only when a different session is asked for.
    if (r.session_id && g.session_id && g.session_id != r.session_id) continue;
    // Rounds up, so 1.2 seconds left shows as 2 and a grant still in the list never shows 0. The
    // pruning above leaves only positive differences, which the unsigned cast relies on.
    const auto left = std::chrono::ceil<std::chrono::seconds>(g.expires - t).count();
    out.grants.push_back({g.name, g.session_id.has_value(), static_cast<std::uint64_t>(left), g.remaining_uses});
  }
  return ResponseBody{std::move(out)};
}

Outcome State::handle(const m::ReleaseGrants& r) {
  // Each given filter narrows the match, and with neither one all grants go. Unlike in the
  // listing, a session filter does not match grants without a session, so those stay. Matching
  // nothing still answers Ok.
  std::erase_if(grants, [&](const Grant& g) {
    return (!r.name || g.name == r.name) && (!r.session_id || g.session_id == r.session_id);
  });
  log("release_grants", r.name, std::nullopt, "ok");
  return ResponseBody{proto::body::Ok{}};
}

Outcome State::handle(const m::PendingRevealRequests&) {
  return ResponseBody{proto::body::PendingRevealRequests{reveal_requests}};
}

Outcome State::handle(const m::RevealRequestDismiss& r) {
  // The size before and after tells whether the id was found, which saves a separate search.
  const auto before = reveal_requests.size();
  std::erase_if(reveal_requests, [&](const proto::PendingRevealInfo& p) { return p.id == r.request_id; });
  if (reveal_requests.size() == before) {
    return refuse(ErrorCode::not_found, "no reveal request with id " + in_quotes(r.request_id));
  }
  return ResponseBody{proto::body::Ok{}};
}

// ---------------------------------------------------------------- seeding

namespace {

// The caller must hold the state's mutex, since this touches both the list and the id counter.
// Missing id and creation time are filled in, and no name or reference checks are made.
template <class R>
void seed_into(State& st, std::vector<R>& list, R record, std::string_view prefix) {
  if (record.id.empty()) record.id = std::string(prefix) + std::to_string(st.next_org_id++);
  if (record.created_at.empty()) record.created_at = st.ts(st.now());
  // Seeding an id again replaces the old record, and the new one goes to the end of the list.
  std::erase_if(list, [&](const R& r) { return r.id == record.id; });
  list.push_back(std::move(record));
}

}  // namespace

void StandinDaemon::seed_space(proto::Space space) {
  std::lock_guard lock(state_->mutex);
  // The slug has to be made before the record is moved into seed_into, which does not fill it in.
  if (space.slug.empty()) space.slug = slugify(space.name);
  seed_into(*state_, state_->spaces, std::move(space), "sp_");
}

void StandinDaemon::seed_project(proto::Project project) {
  std::lock_guard lock(state_->mutex);
  if (project.slug.empty()) project.slug = slugify(project.name);
  seed_into(*state_, state_->projects, std::move(project), "prj_");
}

void StandinDaemon::seed_party(proto::Party party) {
  std::lock_guard lock(state_->mutex);
  seed_into(*state_, state_->parties, std::move(party), "pty_");
}

void StandinDaemon::seed_pending_approval(proto::PendingApprovalInfo request) {
  std::lock_guard lock(state_->mutex);
  // Appends without looking for the same id, unlike seed_into.
  if (request.id.empty()) request.id = "apr_" + std::to_string(state_->next_org_id++);
  if (request.requested_at.empty()) request.requested_at = state_->ts(state_->now());
  state_->pending_approvals.push_back(std::move(request));
}

void StandinDaemon::seed_reveal_request(proto::PendingRevealInfo request) {
  std::lock_guard lock(state_->mutex);
  if (request.id.empty()) request.id = "rvl_" + std::to_string(state_->next_org_id++);
  if (request.requested_at.empty()) request.requested_at = state_->ts(state_->now());
  state_->reveal_requests.push_back(std::move(request));
}

void StandinDaemon::seed_grant(std::string name, std::chrono::seconds ttl, std::optional<std::uint32_t> remaining_uses,
                               std::optional<std::string> session_id) {
  std::lock_guard lock(state_->mutex);
  // The lifetime counts from this moment. A ttl of zero or less gives a grant that the next
  // ListGrants drops.
  state_->grants.push_back({std::move(name), std::move(session_id), state_->now() + ttl, remaining_uses});
}

}  // namespace zelk::testing

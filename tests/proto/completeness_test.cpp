// The completeness scan, its repairs and the two text functions behind them,
// and the JSON forms of findings.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "zelk/proto/completeness.hpp"

namespace zelk::proto {
namespace {

using completeness::find_email;
using completeness::repair_steps;
using completeness::scan;
using completeness::strip_span;

// Builds one vault entry. Each name in `fields` becomes a field of kind text whatever it is
// called, so the detectors tested below can only go by field names, the secret's name, its kind
// and its purpose.
SecretMeta secret(std::string name, SecretKind kind, std::vector<std::string> fields = {},
                  std::optional<std::string> purpose = std::nullopt) {
  SecretMeta s;
  s.name = std::move(name);
  s.kind = kind;
  s.created_at = "2026-01-01T00:00:00Z";
  s.purpose = std::move(purpose);
  // `fields` is taken by value and iterated by non-const reference, so each name can be moved out
  // of it. The vector holds moved-from strings afterwards and must not be read again.
  for (auto& f : fields) s.field_list.push_back({std::move(f), FieldKind::text, std::nullopt, 0});
  return s;
}

// Turns the span into the text it covers, so a table row can state the address itself. `end` is
// exclusive, hence the length `end - start`. No address gives nullopt rather than an empty string.
std::optional<std::string> span_text(std::string_view text) {
  const auto s = find_email(text);
  if (!s) return std::nullopt;
  return std::string(text.substr(s->start, s->end - s->start));
}

// ---------------------------------------------------------------- find_email

TEST(FindEmail, TakesTheFirstAddressThatPasses) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> found;
  };
  const Case cases[] = {
      {"login as ana@example.com for prod", "ana@example.com"},
      {"mail me at ana@example.com.", "ana@example.com"},
      {"first.last+tag99@mail.example.org, then", "first.last+tag99@mail.example.org"},
      {"x@localhost then bob@corp.io", "bob@corp.io"},  // a failed candidate does not stop the walk
      {"a@b.c", std::nullopt},                           // one-letter top-level part
      {"a@b.c0m", std::nullopt},                         // digit in the top-level part
      {"@example.com", std::nullopt},                    // nothing before the at sign
      {"é@example.com", std::nullopt},                   // the local part stops at a non-ASCII byte
      {"café ana@ex.de", "ana@ex.de"},
      {"user@.io", "user@.io"},   // nothing is asked of the part before the last dot
      {"a@b-.-co-", std::nullopt},  // trailing dots and dashes are dropped first
      {"ana@example.com--", "ana@example.com"},
      {"no address here", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = span_text(c.text);
    // Presence is compared first and the texts only when both sides have one, so a row that
    // wrongly finds or misses an address is reported without dereferencing an empty optional, and
    // the remaining rows still run.
    EXPECT_EQ(got.has_value(), c.found.has_value()) << c.text;
    if (got && c.found) {
      EXPECT_EQ(*got, *c.found) << c.text;
    }
  }
}

// The text before the address mixes one-, two- and three-byte characters. `ops` is the eleventh
// character but starts at byte 14: 9 bytes for `Ünïcode`, a space, 3 bytes for the arrow and
// another space. A span counted in characters would begin at 10 and cut the wrong text.
TEST(FindEmail, SpanIsInBytes) {
  const std::string text = "Ünïcode → ops@corp.example (prod)";
  const auto s = find_email(text);
  ASSERT_TRUE(s);
  EXPECT_EQ(text.substr(s->start, s->end - s->start), "ops@corp.example");
  EXPECT_EQ(s->start, text.find("ops"));
}

// ---------------------------------------------------------------- strip_span

std::string strip(std::string_view purpose) {
  // Feeds the span from `find_email` straight into `strip_span`, the same pairing a purpose repair
  // depends on. The marker text for a missing address matches no expected value, so a row whose
  // address isn't found fails visibly instead of passing as an empty result.
  const auto s = find_email(purpose);
  if (!s) return "<no address>";
  return strip_span(purpose, s->start, s->end);
}

TEST(StripSpan, DropsLeadInsSeparatorsAndKeepsASentence) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Login as ana@example.com, prod account", "Prod account"},
      {"Admin login as ana@example.com (prod)", "Admin (prod)"},
      {"alias ana@example.com", "alias"},  // "as" ends a longer word
      {"ana@example.com", ""},
      {"Contact, email: user ana@example.com", "Contact"},
      {"Deploy bot (user: ana@example.com)", "Deploy bot"},
      {"Cuenta de ana@example.com", "Cuenta"},
      {"usuario=ana@example.com; staging", "; staging"},
      {"Log in as ana@example.com", ""},
      {"for ana@example.com: billing", "billing"},  // lower-case purpose: no capital added
      {"Stripe account for ana@example.com.  ", "Stripe account"},
      {"Login\tas\vana@example.com,\r\nprod\f", "Login prod"},  // ASCII white space
      {"Shared\u00a0login as\u2003ana@example.com\u3000", "Shared"},  // Unicode white space
      {"Email ana@example.com ßig data", "SSig data"},    // full upper-case mapping
      {"Über ana@example.com ölfeld", "Über ölfeld"},
      {"User USER ana@example.com", ""},  // lead-ins are matched without regard to case
  };
  for (const auto& [purpose, want] : cases) EXPECT_EQ(strip(purpose), want) << purpose;
}

// The capital is carried over from the start of the old purpose to the start of the new one.
// `Login…` passes it on to `éclair`, a two-byte letter, while `login…` leaves it small. A digit
// has no upper-case form, so `9 lives` comes through unchanged.
TEST(StripSpan, CapitalisesOnlyWhenThePurposeDid) {
  EXPECT_EQ(strip("Login as ana@example.com, éclair"), "Éclair");
  EXPECT_EQ(strip("login as ana@example.com, éclair"), "éclair");
  EXPECT_EQ(strip("Login as ana@example.com, 9 lives"), "9 lives");
}

TEST(StripSpan, SpanOffCharacterBoundariesLeavesThePurpose) {
  EXPECT_EQ(strip_span("né a@b.io", 2, 9), "né a@b.io");
  EXPECT_EQ(strip_span("abc", 2, 1), "abc");
  EXPECT_EQ(strip_span("abc", 0, 9), "abc");
}

// ---------------------------------------------------------------- scan

TEST(Scan, SplitCredentialsPairAcrossLetterCase) {
  // The stems `acme` and `ACME` match without regard to case, but the merge target and the
  // sentence keep each name as it is stored. The finding belongs to the identity half alone, which
  // is why two secrets give one finding.
  const std::vector<SecretMeta> v{secret("acme_client_id", SecretKind::generic),
                                  secret("ACME_CLIENT_SECRET", SecretKind::api_key)};
  const auto f = scan(v);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].secret, "acme_client_id");
  EXPECT_EQ(f[0].detector, Detector::orphan_pair);
  EXPECT_EQ(f[0].confidence, Confidence::high);
  EXPECT_EQ(f[0].fix, (Fix{Fix::MergeInto{"ACME_CLIENT_SECRET", "client_id", FieldKind::text}}));
  EXPECT_EQ(f[0].detail(),
            "`acme_client_id` and `ACME_CLIENT_SECRET` are two halves of one credential stored as two secrets. "
            "Merged, it becomes `{{ACME_CLIENT_SECRET}}` + `{{ACME_CLIENT_SECRET.client_id}}`.");
}

TEST(Scan, SplitCredentialPairingRules) {
  // A row without a `target` expects no orphan pair. `field` defaults to `username`, so only rows
  // with another identity suffix need to name it. The identity half has to be the first secret of
  // its row, because the loop below looks for the finding under that name.
  struct Case {
    const char* why;
    std::vector<SecretMeta> secrets;
    std::optional<std::string> target;  // merge target of the finding on the first secret
    std::string field = "username";
  };
  // Two stems are partners when either one starts the other. `SHOP` therefore fits both `SHOP` and
  // `SHOP_APP`, and with two candidates nothing is reported instead of one being picked.
  // `_USERNAME` would have an empty stem, which starts every other stem and would pair with
  // `X_TOKEN`, so it has to be excluded.
  const Case cases[] = {
      {"two partners (SHOP is a prefix of SHOP_APP)",
       {secret("SHOP_USERNAME", SecretKind::generic), secret("SHOP_TOKEN", SecretKind::token),
        secret("SHOP_APP_TOKEN", SecretKind::token)},
       std::nullopt},
      {"stem prefix in the other direction",
       {secret("SHOP_APP_USER", SecretKind::generic), secret("SHOP_PASSWORD", SecretKind::password)},
       "SHOP_PASSWORD"},
      {"a name that is only the suffix is no identity half",
       {secret("_USERNAME", SecretKind::generic), secret("X_TOKEN", SecretKind::token)},
       std::nullopt},
      {"row 1 wins over row 2",
       {secret("CORP_SECRET_ACCESS_KEY_ID", SecretKind::generic), secret("CORP_SECRET_ACCESS_KEY", SecretKind::cloud)},
       "CORP_SECRET_ACCESS_KEY", "access_key_id"},
      {"an identity half with fields is left alone",
       {secret("DB_USER", SecretKind::generic, {"note"}), secret("DB_PASSWORD", SecretKind::password)},
       std::nullopt},
      {"no partner",
       {secret("MAIL_LOGIN", SecretKind::generic), secret("OTHER_PASSWORD", SecretKind::password)},
       std::nullopt},
      {"twilio SID",
       {secret("TWILIO_ACCOUNT_SID", SecretKind::generic), secret("TWILIO_AUTH_TOKEN", SecretKind::token)},
       "TWILIO_AUTH_TOKEN", "account_id"},
  };
  for (const auto& c : cases) {
    // Only the orphan-pair finding of the first secret counts. Findings that other detectors or
    // other secrets add are passed over, so a row doesn't depend on them.
    std::optional<Fix> got;
    for (const auto& f : scan(c.secrets))
      if (f.secret == c.secrets[0].name && f.detector == Detector::orphan_pair) got = f.fix;
    // This has to be an ASSERT: if a target is expected and nothing was found, the comparison
    // below would dereference an empty optional.
    ASSERT_EQ(got.has_value(), c.target.has_value()) << c.why;
    if (c.target) {
      EXPECT_EQ(*got, (Fix{Fix::MergeInto{*c.target, c.field, FieldKind::text}})) << c.why;
    }
  }
}

// Every suffix pairs, in names shorter and longer than eight bytes; a name
// that differs from a suffix in its last eight bytes or before them does not.
TEST(Scan, SplitCredentialSuffixes) {
  // Returns the merge proposed for the first secret in the list, or nullopt. Callers must
  // therefore put the identity half first and its partner second.
  auto merge_of = [](const std::vector<SecretMeta>& v) {
    std::optional<Fix> got;
    for (const auto& f : scan(v))
      if (f.secret == v[0].name && f.detector == Detector::orphan_pair) got = f.fix;
    return got;
  };
  // The second part of each pair is the field the identity lands in after the merge. Several
  // suffixes share one field: `_EMAIL`, `_USER` and `_LOGIN` go to `username` as `_USERNAME` does,
  // and `_ACCOUNT_SID` goes to `account_id`.
  const std::pair<std::string, std::string> identities[] = {
      {"_SECRET_ACCESS_KEY_ID", "access_key_id"}, {"_ACCESS_KEY_ID", "access_key_id"}, {"_ACCOUNT_SID", "account_id"},
      {"_ACCOUNT_ID", "account_id"},  {"_CLIENT_ID", "client_id"}, {"_USERNAME", "username"},
      {"_EMAIL", "username"},         {"_USER", "username"},       {"_LOGIN", "username"},
  };
  const std::string secrets[] = {"_SECRET_ACCESS_KEY", "_CLIENT_SECRET", "_AUTH_TOKEN", "_API_TOKEN", "_API_KEY",
                                 "_PASSWORD",          "_SECRET",        "_TOKEN",      "_PASS",      "_KEY"};
  // The stem `A` gives short names such as `A_KEY` (5 bytes) and `A_USER` (6 bytes), while
  // `ACME_SERVICE` puts 12 bytes before the suffix. Both lengths matter because a comparison of
  // the last eight bytes at once must not read before the start of a short name.
  for (const std::string stem : {"A", "ACME_SERVICE"}) {
    // Identity suffixes are tried against a fixed `_TOKEN` and secret suffixes against a fixed
    // `_USER`. That covers each suffix once per stem without running the full product of the two
    // lists.
    for (const auto& [suffix, field] : identities) {
      const auto got = merge_of({secret(stem + suffix, SecretKind::generic), secret(stem + "_TOKEN", SecretKind::token)});
      EXPECT_EQ(got, (Fix{Fix::MergeInto{stem + "_TOKEN", field, FieldKind::text}})) << stem + suffix;
    }
    // The secret half has kind token for each suffix, `_PASSWORD` included, so what is being
    // checked here is the pairing by name.
    for (const auto& suffix : secrets) {
      const auto got = merge_of({secret(stem + "_USER", SecretKind::generic), secret(stem + suffix, SecretKind::token)});
      EXPECT_EQ(got, (Fix{Fix::MergeInto{stem + suffix, "username", FieldKind::text}})) << stem + suffix;
    }
  }
  // `ACME_CLIENT_XD` differs from `_CLIENT_ID` within its last eight bytes. `ACME_XLIENT_ID` ends
  // in the right eight, `LIENT_ID`, and differs only in the byte before them. `ACME_CLIENTID`
  // lacks an underscore, and `A_USEX` is shorter than eight bytes. `A` starts `ACME`, so `A_USEX`
  // would pair with `ACME_TOKEN` if its suffix were accepted.
  for (const std::string name : {"ACME_CLIENT_XD", "ACME_XLIENT_ID", "ACME_CLIENTID", "A_USEX"})
    EXPECT_EQ(merge_of({secret(name, SecretKind::generic), secret("ACME_TOKEN", SecretKind::token)}), std::nullopt)
        << name;
}

// Pairing over many stems that start one another, checked against the rule
// itself: a partner is a secret half whose stem starts with the identity
// half's stem or is the start of it, and a finding needs exactly one.
TEST(Scan, SplitCredentialPairingAgreesWithTheRuleOverManyStems) {
  // Builds each string of one to three characters over `A`, `B` and `_`: 3 + 9 + 27 = 39 stems.
  // With so small an alphabet many of them start one another, and the underscore produces stems
  // that run into the suffix, such as `A_` giving `A__USER`.
  std::vector<std::string> stems;
  for (const std::string a : {"A", "B", "_"}) {
    stems.push_back(a);
    for (const std::string b : {"A", "B", "_"}) {
      stems.push_back(a + b);
      for (const std::string c : {"A", "B", "_"}) stems.push_back(a + b + c);
    }
  }
  // The fixed seed gives the same vaults on each run, so a failing round can be reproduced from
  // its number. Overflow of the unsigned arithmetic wraps and is well defined.
  std::uint32_t seed = 7;
  // The shift keeps the upper 16 bits, because the low bits of a generator of this form repeat
  // after very short cycles, and `% 8` below would use just those.
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  for (int round = 0; round < 40; ++round) {
    std::vector<SecretMeta> vault;
    std::vector<std::string> identities, halves;
    for (const auto& stem : stems) {
      // One stem in eight on average becomes an identity half, one in eight a secret half, and the
      // rest stay out. That leaves vaults with zero, one and several partners. A stem gets only
      // one role per round, so partners here always have unequal stems; equal ones are covered by
      // the tables above.
      const auto pick = next() % 8;
      if (pick == 0) identities.push_back(stem);
      else if (pick == 1) halves.push_back(stem);
    }
    for (const auto& stem : halves) vault.push_back(secret(stem + "_TOKEN", SecretKind::token));
    for (const auto& stem : identities) vault.push_back(secret(stem + "_USER", SecretKind::generic));
    // The stems were generated in byte order. Reversing the list puts the identity halves first
    // and the stems in descending order, so a scan that relied on sorted input would show up here.
    std::ranges::reverse(vault);
    const auto found = scan(vault);
    for (const auto& stem : identities) {
      // Counts partners by comparing each identity with each half, slow but plainly the rule
      // itself. For the identity `AB`, the halves `A` and `ABB` are both partners and no finding
      // is expected; with `A` alone the merge goes to `A_TOKEN`.
      std::vector<std::string> partners;
      for (const auto& h : halves)
        if (h.starts_with(stem) || stem.starts_with(h)) partners.push_back(h + "_TOKEN");
      std::optional<Fix> got;
      for (const auto& f : found)
        if (f.secret == stem + "_USER" && f.detector == Detector::orphan_pair) got = f.fix;
      // Zero partners and several partners must both give no finding. As an ASSERT it also guards
      // the next step: once it holds, a finding means `partners` has exactly one element, so
      // `partners[0]` exists.
      ASSERT_EQ(got.has_value(), partners.size() == 1) << stem << " in round " << round;
      if (got) {
        EXPECT_EQ(*got, (Fix{Fix::MergeInto{partners[0], "username", FieldKind::text}})) << stem;
      }
    }
  }
}

// Without its partner, `API_USER` is a password with an address in its purpose, which the next
// test shows to be a finding of its own. Once the pair is found only the merge is reported, so the
// user isn't offered two competing repairs for one secret.
TEST(Scan, OrphanPairSuppressesEveryOtherFindingOfItsSecret) {
  const std::vector<SecretMeta> v{secret("API_USER", SecretKind::password, {}, "login as ana@example.com"),
                                  secret("API_KEY", SecretKind::api_key)};
  const auto f = scan(v);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].detector, Detector::orphan_pair);
}

TEST(Scan, IdentityInPurposeAndItsRetype) {
  const auto pw = scan(std::vector{secret("mail", SecretKind::password, {}, "Login as ana@example.com, prod")});
  ASSERT_EQ(pw.size(), 1u);
  EXPECT_EQ(pw[0].detector, Detector::identity_in_purpose);
  EXPECT_EQ(pw[0].confidence, Confidence::high);
  // `Login as ` is 9 bytes and the address 15, hence the span 9 to 24. `Prod` is what `strip_span`
  // leaves of the purpose. The retype belongs to the same fix because a password that gains a
  // `username` field would otherwise become a kind mismatch on the next scan.
  EXPECT_EQ(pw[0].fix, (Fix{Fix::ExtractIdentity{"username", {9, 24}, "Prod", SecretKind::login}}));
  EXPECT_EQ(pw[0].detail(),
            "`mail` keeps its account identity in the purpose text, where the model can read it and "
            "`{{mail.username}}` cannot.");

  const auto tok = scan(std::vector{secret("gh", SecretKind::token, {}, "ana@example.com")});
  ASSERT_EQ(tok.size(), 1u);
  // The purpose was nothing but the address, so the new purpose is nullopt and not an empty
  // string. A token stays a token when it gains a `username`, so there is no retype either.
  EXPECT_EQ(tok[0].fix, (Fix{Fix::ExtractIdentity{"username", {0, 15}, std::nullopt, std::nullopt}}));
}

// The identity already sits in a field, so there is nothing to extract and the fix only takes the
// address out of the text. The span 4 to 19 skips `for ` and covers the 15 bytes of the address;
// the lead-in goes with it and no purpose remains.
TEST(Scan, PiiInPurposeWhenAnIdentityFieldExists) {
  const auto f = scan(std::vector{secret("site", SecretKind::login, {"username"}, "for ana@example.com")});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].detector, Detector::pii_in_purpose);
  EXPECT_EQ(f[0].confidence, Confidence::low);
  EXPECT_EQ(f[0].fix, (Fix{Fix::RedactPurpose{{4, 19}, std::nullopt}}));
  EXPECT_EQ(f[0].detail(),
            "`site` already keeps its identity in a field, but its purpose text still contains an email address "
            "\u2014 which the model reads on every listing.");
}

TEST(Scan, KindMismatchRules) {
  struct Case {
    SecretKind kind;
    std::vector<std::string> fields;
    std::optional<SecretKind> to;
  };
  // The result depends on the present kind as well as the fields. `access_key_id` turns a generic
  // secret or a token into cloud but leaves a password alone, and `username` turns a password or a
  // generic secret into a login but leaves tokens and API keys alone. When a generic secret has
  // both fields, `username` decides, so the result is login.
  const Case cases[] = {
      {SecretKind::password, {"username"}, SecretKind::login},
      {SecretKind::password, {"email"}, SecretKind::login},
      {SecretKind::password, {"access_key_id"}, std::nullopt},
      {SecretKind::generic, {"username", "access_key_id"}, SecretKind::login},
      {SecretKind::generic, {"host", "username"}, SecretKind::login},
      {SecretKind::generic, {"access_key_id"}, SecretKind::cloud},
      {SecretKind::generic, {"Username"}, std::nullopt},  // names compare exactly
      {SecretKind::token, {"access_key_id"}, SecretKind::cloud},
      {SecretKind::token, {"username"}, std::nullopt},
      {SecretKind::api_key, {"username"}, std::nullopt},
      {SecretKind::generic, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Calls the one detector directly instead of `scan`, so a nullopt means that this rule found
    // nothing and can't be caused by another finding taking precedence.
    const auto f = completeness::kind_mismatch(secret("s", c.kind, c.fields));
    ASSERT_EQ(f.has_value(), c.to.has_value()) << static_cast<int>(c.kind);
    if (c.to) {
      EXPECT_EQ(f->fix, (Fix{Fix::Retype{*c.to}}));
      EXPECT_EQ(f->confidence, Confidence::high);
    }
  }
  const auto f = completeness::kind_mismatch(secret("aws", SecretKind::generic, {"access_key_id"}));
  EXPECT_EQ(f->detail(),
            "`aws` carries the fields of a `Cloud credentials` but is typed `Generic`, so the app lays it out wrong "
            "and nothing reports it as incomplete.");
}

TEST(Scan, KindMismatchHidesTemplateGaps) {
  const auto f = scan(std::vector{secret("g", SecretKind::generic, {"username", "access_key_id"})});
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].detector, Detector::kind_mismatch);
}

TEST(Scan, TemplateGapsInTemplateOrder) {
  // `cvv` is present and raises no gap. The two others that are reported come in the order of the
  // template, which is also the order in which the user would be asked for them.
  const auto card = scan(std::vector{secret("visa", SecretKind::credit_card, {"cvv"})});
  ASSERT_EQ(card.size(), 2u);
  EXPECT_EQ(card[0].fix, (Fix{Fix::CollectField{"cardholder", FieldKind::text, "Cardholder"}}));
  EXPECT_EQ(card[1].fix, (Fix{Fix::CollectField{"expiration", FieldKind::date, "Expiration (MM/YY)"}}));

  const auto login = scan(std::vector{secret("site", SecretKind::login)});
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].confidence, Confidence::low);
  EXPECT_EQ(login[0].fix, (Fix{Fix::CollectField{"username", FieldKind::text, "Username / email"}}));
  EXPECT_EQ(login[0].detail(), "`site` is a `Login` with no `username` \u2014 only the human can supply that value.");
}

TEST(Scan, OrderIsByNameBytesThenDetector) {
  // Upper-case letters sort before lower-case ones in byte order, so `Zeta` comes ahead of
  // `alpha`. For `dup` the first entry gives the template gap and the third the extraction, yet
  // the extraction is expected first: within one name the detector decides, not the position of
  // the secret that caused the finding.
  const std::vector<SecretMeta> v{
      secret("alpha", SecretKind::login, {}, "ana@example.com"),
      secret("Zeta", SecretKind::wifi),
      secret("ALPHA_USER", SecretKind::generic),
      secret("ALPHA_TOKEN", SecretKind::token),
      // Secrets of one name: their findings merge by detector (one of
      // them has none).
      secret("dup", SecretKind::login),
      secret("dup", SecretKind::generic),
      secret("dup", SecretKind::generic, {}, "ana@example.com"),
      secret("beta", SecretKind::generic),  // nothing to find
  };
  const auto f = scan(v);
  std::vector<std::pair<std::string, Detector>> got;
  for (const auto& x : f) got.emplace_back(x.secret, x.detector);
  const std::vector<std::pair<std::string, Detector>> want{
      {"ALPHA_USER", Detector::orphan_pair},
      {"Zeta", Detector::template_gap},
      {"alpha", Detector::identity_in_purpose},
      {"alpha", Detector::template_gap},
      {"dup", Detector::identity_in_purpose},
      {"dup", Detector::template_gap},
  };
  EXPECT_EQ(got, want);
}

// Names of every length up to 20 bytes, each differing from others in its
// last byte (a letter, a byte above 0x7F, a zero byte), come out in the order
// of their bytes; once alone and once as a list long enough to be read in
// pieces (each name behind 20 prefixes), both out of order.
TEST(Scan, OrderIsByNameBytesForEveryLength) {
  const std::string letters = "abcdefghijklmnopqrst";
  std::vector<std::string> names;
  for (std::size_t len = 1; len <= letters.size(); ++len) {
    for (const char last : {'t', '\xE9', '\0'}) {
      std::string name = letters.substr(0, len);
      // The last byte is replaced after the cut, so three names share all their other bytes at
      // each length. The byte 0xE9 must sort above the letters, which fails if bytes are compared
      // as signed, and the zero byte must count as part of the name instead of ending it.
      name.back() = last;
      names.push_back(std::move(name));
    }
  }
  // Zero prefixes give the 60 names alone, and twenty give 1200 names. The prefix also moves each
  // differing byte along by one, so it falls at other positions when names are compared in blocks.
  for (const std::size_t prefixes : {std::size_t{0}, std::size_t{20}}) {
    std::vector<std::string> all;
    if (prefixes == 0) all = names;
    for (std::size_t p = 0; p < prefixes; ++p)
      for (const auto& name : names) all.push_back(std::string(1, static_cast<char>('A' + p)) + name);
    std::vector<SecretMeta> v;
    // 37 shares no factor with 60 or 1200, so the index visits each name exactly once in a
    // scattered order. If the number of names became a multiple of 37, some would be repeated and
    // others missed, and the comparison below would fail.
    for (std::size_t i = 0; i < all.size(); ++i) v.push_back(secret(all[(i * 37) % all.size()], SecretKind::login));
    std::vector<std::string> got;
    for (const auto& f : scan(v)) got.push_back(f.secret);  // one gap each: no username
    // The expected order comes from comparing `std::string` values, which treats bytes as unsigned
    // and includes zero bytes.
    std::ranges::sort(all);
    EXPECT_EQ(got, all) << prefixes;
  }
}

// A large vault is scanned in pieces; what it finds is what its parts find
// alone. Each part's names share a prefix of their own, so no pair forms
// across parts; every name comes twice (so a piece may begin inside a run of
// one name), and names differ only past their sixteenth byte or by a
// trailing zero byte.
TEST(Scan, ALargeVaultFindsWhatItsPartsFind) {
  auto part = [](int p) {
    // The padding to four digits gives the prefixes equal length, so none starts another and their
    // byte order is their numeric order. Without it `U10_` would sort before `U2_`, and the
    // findings of the parts strung together would no longer be in scan order.
    const std::string at = fmt::format("U{:04}_", p);
    std::vector<SecretMeta> v{
        secret(at + "ALPHA_USER", SecretKind::generic),
        secret(at + "ALPHA_TOKEN", SecretKind::token),
        secret(at + "alpha", SecretKind::login, {}, "Login as ana" + std::to_string(p) + "@example.com"),
        // Nothing to find, beside a name that has findings and alone.
        secret(at + "alpha", SecretKind::generic),
        secret(at + "healthy", SecretKind::generic),
        secret(at + "common_prefix_long_a", SecretKind::wifi),
        secret(at + "common_prefix_long_b", SecretKind::generic, {"username"}, "ops@example.org"),
        secret(at + "zz", SecretKind::password, {"email"}),
        secret(at + std::string("zz\0", 3), SecretKind::cloud),
    };
    // The size is taken before the loop because the vector grows inside it; testing `v.size()`
    // instead would never end. Pushing an element of the vector onto itself is allowed even when
    // the push reallocates.
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < n; ++i) v.push_back(v[i]);
    // The second `zz` with the trailing zero byte becomes a login while the first stays cloud. The
    // two entries of that name now differ, so their merged findings reveal whether the order of
    // the input was kept.
    v.back().kind = SecretKind::login;
    return v;
  };
  // The parts in reverse, so that the list is out of order; secrets of one
  // name keep their order, which their merged findings follow.
  std::vector<SecretMeta> vault;
  std::vector<Finding> want;
  // `want` collects the parts from 0 up while the vault receives them from 299 down, 18 secrets
  // each and 5400 in total. The scan has to bring the findings back into ascending order by
  // itself.
  for (int p = 0; p < 300; ++p) {
    for (auto& f : scan(part(p))) want.push_back(std::move(f));
    auto v = part(299 - p);
    std::ranges::move(v, std::back_inserter(vault));
  }
  const auto got = scan(vault);
  // The sizes must agree before the loop indexes both lists by the same `i`.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << i;
  EXPECT_EQ(to_json(got), to_json(want));
  // The same list sorted by name, as the daemon usually sends it.
  std::ranges::stable_sort(vault, {}, &SecretMeta::name);
  // The sort above has to be a stable one. Secrets of one name must keep their relative order,
  // since their merged findings follow it, and an unstable sort could change the result without
  // any fault in the scan.
  EXPECT_EQ(to_json(scan(vault)), to_json(want));
}

TEST(Scan, EmptyVault) {
  EXPECT_TRUE(scan({}).empty());
  EXPECT_EQ(to_json(HealthScan{}), R"({"checked":0,"findings":[]})");
}

// ---------------------------------------------------------------- JSON forms

TEST(FindingJson, WriterOrderAndRoundTrip) {
  Finding f{"mail", Detector::identity_in_purpose, Confidence::high, "d",
            Fix{Fix::ExtractIdentity{"username", {3, 9}, std::nullopt, std::nullopt}}};
  const std::string text = to_json(f);
  // The whole text is compared, so the order of the keys is fixed as well. Absent optionals are
  // written as null instead of being left out, although the reader accepts both forms.
  EXPECT_EQ(text,
            R"({"secret":"mail","detector":"identity_in_purpose","confidence":"high","detail":"d",)"
            R"("fix":{"fix":"extract_identity","field":"username","span":{"start":3,"end":9},)"
            R"("purpose_after":null,"retype_to":null}})");
  auto back = from_argument_text<Finding>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, f);

  for (const Fix& fix : {Fix{Fix::MergeInto{"T", "client_id", FieldKind::text}},
                         Fix{Fix::RedactPurpose{{1, 2}, "p"}}, Fix{Fix::Retype{SecretKind::cloud}},
                         Fix{Fix::CollectField{"cvv", FieldKind::password, "CVV"}}}) {
    // Only the fix is replaced and the detector stays `identity_in_purpose`. The round trip still
    // has to succeed, so reader and writer do not check that a fix suits its detector.
    f.fix = fix;
    auto again = from_argument_text<Finding>(to_json(f));
    ASSERT_TRUE(again) << to_json(f);
    EXPECT_EQ(*again, f);
  }
  EXPECT_EQ(to_json(Fix{Fix::Retype{SecretKind::login}}), R"({"fix":"retype","to":"login"})");
}

TEST(FindingJson, ScanFindingsWriteTheirSentencesAndReadBackEqual) {
  // One secret or pair for each detector: the two `acme` halves for the orphan pair, `aws` for the
  // kind mismatch, `mail` for the extraction, `site` for the redaction and `wifi` for the template
  // gap.
  const std::vector<SecretMeta> v{
      secret("acme_client_id", SecretKind::generic), secret("ACME_CLIENT_SECRET", SecretKind::api_key),
      secret("aws", SecretKind::generic, {"access_key_id"}),
      secret("mail", SecretKind::password, {}, "Login as ana@example.com, prod"),
      secret("site", SecretKind::login, {"username"}, "ana@example.com"), secret("wifi", SecretKind::wifi)};
  const auto found = scan(v);
  std::vector<Detector> detectors;
  for (const Finding& f : found) detectors.push_back(f.detector);
  // `unique` only drops neighbours that are equal, so the detectors have to be sorted before it
  // for the count to be one of distinct values.
  std::ranges::sort(detectors);
  detectors.erase(std::ranges::unique(detectors).begin(), detectors.end());
  ASSERT_EQ(detectors.size(), 5u) << "every detector";
  for (const Finding& f : found) {
    const std::string text = to_json(f);
    const std::string sentence = f.detail();
    // The sentence is itself passed through `to_json`, so the search compares its quoted and
    // escaped form, as it stands in the document.
    EXPECT_NE(text.find(R"("detail":)" + to_json(sentence) + ","), std::string::npos) << text;
    auto back = from_argument_text<Finding>(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->detail_text, sentence);
    // Equality is checked from both sides because the two findings carry their sentence
    // differently: the one from the scan derives it, the one read back holds it in `detail_text`.
    // Comparing those members directly would make equal findings differ.
    EXPECT_EQ(*back, f) << text;
    EXPECT_EQ(f, *back) << text;
    EXPECT_EQ(to_json(*back), text);
    // Another sentence, or the sentence of another kind, is another finding.
    Finding changed = *back;
    changed.detail_text->push_back('!');
    EXPECT_NE(changed, f) << text;
    Finding other_kind = f;
    // Picks a kind that is sure to differ from the present one, including when that is already
    // `ssh_key`.
    other_kind.secret_kind = f.secret_kind == SecretKind::ssh_key ? SecretKind::secure_note : SecretKind::ssh_key;
    // These two detectors name the kind in their sentence, as in "is a `Login` with no
    // `username`", so another kind changes the sentence and with it the finding. The sentences of
    // the other detectors don't mention the kind, so a change of `secret_kind` alone must leave
    // the findings equal.
    if (f.detector == Detector::kind_mismatch || f.detector == Detector::template_gap) {
      EXPECT_NE(other_kind, f) << text;
      EXPECT_NE(other_kind, *back) << text;
    } else {
      EXPECT_EQ(other_kind, *back) << text;
    }
  }
}

TEST(FindingJson, ReaderAcceptsAnyOrderArraysAndAbsentOptionals) {
  // Keys arrive in reverse order at each level, `extra` and `other` are unknown and skipped, and
  // the missing `purpose_after` and `retype_to` are read as nullopt. Inside `fix` the tag comes
  // last, so the reader can't rely on knowing the variant before it meets the variant's members.
  auto f = from_argument_text<Finding>(
      R"({"fix":{"span":{"end":2,"start":1},"extra":1,"field":"username","fix":"extract_identity"},)"
      R"("detail":"d","confidence":"low","detector":"template_gap","secret":"s","other":true})");
  ASSERT_TRUE(f) << f.error().message;
  EXPECT_EQ(f->fix, (Fix{Fix::ExtractIdentity{"username", {1, 2}, std::nullopt, std::nullopt}}));

  // In array form the values are taken by position: secret, detector, confidence, detail, fix. The
  // second place must therefore hold a detector name, and the name of a fix there is refused.
  auto a = from_argument_text<Finding>(R"(["s","retype" ,"high","d",{"fix":"retype","to":"cloud"}])");
  EXPECT_FALSE(a);  // "retype" is no detector
  auto b = from_argument_text<Finding>(R"(["s","kind_mismatch","high","d",{"fix":"retype","to":"cloud"}])");
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->fix, (Fix{Fix::Retype{SecretKind::cloud}}));
}

TEST(FindingJson, ReaderRefusals) {
  // Holds the members that are valid in each row; the row adds confidence and fix and closes the
  // object. The missing `fix` appears twice on purpose, once as the tag inside the fix object and
  // once as the member of the finding.
  const std::string head = R"({"secret":"s","detector":"kind_mismatch","detail":"d",)";
  const std::pair<std::string, std::string> cases[] = {
      {head + R"("confidence":"medium","fix":{"fix":"retype","to":"login"}})",
       "unknown variant `medium`, expected `low` or `high`"},
      {head + R"("confidence":"high","fix":{"fix":"retype"}})", "missing field `to`"},
      {head + R"("confidence":"high","fix":{"to":"login"}})", "missing field `fix`"},
      {head + R"("confidence":"high","fix":{"fix":"rename","to":"login"}})",
       "unknown variant `rename`, expected one of `extract_identity`, `merge_into`, `redact_purpose`, `retype`, "
       "`collect_field`"},
      {head + R"("confidence":"high"})", "missing field `fix`"},
      {head + R"("confidence":"high","fix":{"fix":"retype","to":"spaceship"}})", "unknown variant `spaceship`"},
      {head + R"("confidence":"high","fix":{"fix":"merge_into","target":"t","field":"f","field_kind":7}})",
       "invalid type"},
  };
  for (const auto& [text, message] : cases) {
    auto r = from_argument_text<Finding>(text);
    ASSERT_FALSE(r) << text;
    // Looks for the message as a part of the error, so rows can give only its beginning, as the
    // `spaceship` row does without the list of accepted kinds.
    EXPECT_NE(r.error().message.find(message), std::string::npos) << r.error().message;
  }
  // A repeated tag inside one fix object is refused when the object keeps repeats.
  auto v = json::parse_reply(R"({"fix":"retype","fix":"retype","to":"login"})");
  ASSERT_TRUE(v);
  auto r = read_as<Fix>(*v);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "duplicate field `fix`");
}

// ---------------------------------------------------------------- repairs

Finding finding_for(const std::vector<SecretMeta>& v, std::string_view name, Detector d) {
  // Scans afresh and returns a copy of the first match, so the finding outlives the scan result. A
  // miss is recorded with ADD_FAILURE because the ASSERT macros return void and can't be used in a
  // function that returns a value.
  for (const auto& f : scan(v))
    if (f.secret == name && f.detector == d) return f;
  ADD_FAILURE() << "no finding for " << name;
  return {};
}

// Flattens either outcome into one string, with the steps in the order they are to be carried out.
// A row then compares values, order and number of steps at once, and an error can't be mistaken
// for a list of steps.
std::string describe(const std::expected<std::vector<RepairStep>, RepairError>& r) {
  if (!r) return std::string("error: ") + std::string(repair_error_text(r.error()));
  std::string out;
  for (const auto& s : *r) {
    std::visit(
        [&](const auto& x) {
          using X = std::remove_cvref_t<decltype(x)>;
          // The branches are chosen at compile time for each alternative, so each one may use
          // members that the others lack. The last `else` takes whatever isn't named above, so a
          // new kind of step needs a branch of its own ahead of it.
          if constexpr (std::is_same_v<X, RepairStep::SetField>)
            out += "set_field " + x.secret + "." + x.field + "=" + x.value + ";";
          else if constexpr (std::is_same_v<X, RepairStep::SetPurpose>)
            out += "set_purpose " + x.secret + "=" + x.purpose.value_or("<none>") + ";";
          else if constexpr (std::is_same_v<X, RepairStep::SetKind>)
            out += "set_kind " + x.secret + "=" + std::string(EnumTraits<SecretKind>::names[std::size_t(x.kind)]) + ";";
          else
            out += "merge " + x.source + "->" + x.target + "." + x.field + ";";
        },
        s.value);
  }
  return out;
}

TEST(RepairSteps, StepsAndRefusalsAgainstTheCurrentList) {
  // The findings below are taken from this list once and then applied to edited copies of it,
  // which imitates a vault that changes between the scan and the repair.
  const std::vector<SecretMeta> at_scan{
      secret("mail", SecretKind::password, {}, "Login as ana@example.com, prod"),
      secret("gh", SecretKind::token, {}, "ana@example.com"),
      secret("site", SecretKind::login, {"username"}, "ana@example.com"),
      secret("DB_USER", SecretKind::generic),
      secret("DB_PASSWORD", SecretKind::password),
      secret("aws", SecretKind::generic, {"access_key_id"}),
      secret("visa", SecretKind::credit_card, {"cardholder", "expiration"}),
  };
  const Finding extract = finding_for(at_scan, "mail", Detector::identity_in_purpose);
  const Finding extract_plain = finding_for(at_scan, "gh", Detector::identity_in_purpose);
  const Finding redact = finding_for(at_scan, "site", Detector::pii_in_purpose);
  const Finding merge = finding_for(at_scan, "DB_USER", Detector::orphan_pair);
  const Finding retype = finding_for(at_scan, "aws", Detector::kind_mismatch);
  const Finding collect = finding_for(at_scan, "visa", Detector::template_gap);

  // Edits a copy, so `at_scan` and the findings drawn from it stay the same for the other rows.
  auto changed = [&](auto edit) {
    auto v = at_scan;
    edit(v);
    return v;
  };
  // Dereferences the result of `find` without a check, so the name must exist in the list at the
  // moment of the call.
  auto named = [](std::vector<SecretMeta>& v, std::string_view n) -> SecretMeta& {
    return *std::ranges::find(v, n, &SecretMeta::name);
  };

  struct Case {
    const char* why;
    std::vector<SecretMeta> now;
    Finding finding;
    std::string want;
  };
  // The recorded span is checked against the purpose as it is now. After `me ` is inserted, bytes
  // 9 to 24 read `me ana@example.`, so the repair refuses. With `staging` the address still fits,
  // but the text left over is no longer `Prod`. With `bob` both hold, and the value stored is the
  // address in the current purpose, not the scanned one. A collect is refused before the secret is
  // looked up, so an empty list gives the same error.
  const Case cases[] = {
      {"extract with retype", at_scan, extract,
       "set_field mail.username=ana@example.com;set_purpose mail=Prod;set_kind mail=login;"},
      {"extract without retype clears the purpose", at_scan, extract_plain,
       "set_field gh.username=ana@example.com;set_purpose gh=<none>;"},
      {"extract after a rename", changed([&](auto& v) { named(v, "mail").name = "mail2"; }), extract,
       "error: secret vanished between scan and fix"},
      {"word inserted before the address",
       changed([&](auto& v) { named(v, "mail").purpose = "Login as me ana@example.com, prod"; }), extract,
       "error: purpose changed since the scan \u2014 re-run the scan"},
      {"text after the address changed",
       changed([&](auto& v) { named(v, "mail").purpose = "Login as ana@example.com, staging"; }), extract,
       "error: purpose changed since the scan \u2014 re-run the scan"},
      {"purpose removed", changed([&](auto& v) { named(v, "mail").purpose.reset(); }), extract,
       "error: purpose changed since the scan \u2014 re-run the scan"},
      {"same span, another address",
       changed([&](auto& v) { named(v, "mail").purpose = "Login as bob@example.com, prod"; }), extract,
       "set_field mail.username=bob@example.com;set_purpose mail=Prod;set_kind mail=login;"},
      {"redact a purpose that was only the address", at_scan, redact, "set_purpose site=<none>;"},
      {"merge", at_scan, merge, "merge DB_USER->DB_PASSWORD.username;"},
      {"merge after the source gained fields", changed([&](auto& v) { named(v, "DB_USER").field_list.push_back({}); }),
       merge, "merge DB_USER->DB_PASSWORD.username;"},
      {"merge target deleted", changed([&](auto& v) { std::erase_if(v, [](auto& s) { return s.name == "DB_PASSWORD"; }); }),
       merge, "error: secret vanished between scan and fix"},
      {"retype", at_scan, retype, "set_kind aws=cloud;"},
      {"retype after the secret vanished", {}, retype, "error: secret vanished between scan and fix"},
      {"collect", at_scan, collect, "error: only you can supply this value"},
      {"collect on an empty list", {}, collect, "error: only you can supply this value"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(repair_steps(c.now, c.finding)), c.want) << c.why;
}

}  // namespace
}  // namespace zelk::proto

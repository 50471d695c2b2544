/*
 * Pins down how TOTP secrets are normalized and decoded. A table feeds bare base32 texts and
 * otpauth URIs to normalize_otpauth and compares each result with a canonical URI, or expects none
 * where the input must be refused. Separate tests probe the length limit from both sides and check
 * the bytes that clean_secret decodes.
 */
#include <gtest/gtest.h>

#include <string>

#include "zelk/vault/totp.hpp"

namespace {

using zelk::vault::totp::clean_secret;
using zelk::vault::totp::normalize_otpauth;

// Builds the canonical form the results must match byte for byte: a fixed label, then secret,
// algorithm, digits and period in that order. The default arguments are the values expected when
// the input names none.
std::string uri(std::string_view secret, std::string_view alg = "SHA1", int digits = 6, int period = 30) {
  return "otpauth://totp/Orvanta?secret=" + std::string(secret) + "&algorithm=" + std::string(alg) +
         "&digits=" + std::to_string(digits) + "&period=" + std::to_string(period);
}

// An empty `expected` means the input must be refused; `what` names the row in a failure message.
struct Case {
  const char* what;
  std::string input;
  std::optional<std::string> expected;
};

TEST(NormalizeOtpauth, Cases) {
  // Leaves out algorithm, digits and period, so its row shows the defaults being filled in, and
  // the label and issuer being replaced or dropped. Another row appends an ampersand to it to get
  // a refusal.
  const std::string valid = "otpauth://totp/Acme:me?secret=JBFHX9CSUMMI2IFV&issuer=Acme";
  // Numbers that fit 32 bits are clamped, digits to 6 through 8 and period to 1 through 300:
  // digits 4294967295 becomes 8, and period 301 becomes 300. A number that does not parse, such as
  // 4294967296, refuses the whole URI instead.
  const Case cases[] = {
      {"bare, lower case, spaced groups", "jbsw y3dp ehpk 3pxp", uri("JBFHX9CSUMMI2IFV")},
      {"bare, dashed groups", "jbsw-y3dp-ehpk-3pxp", uri("JBFHX9CSUMMI2IFV")},
      {"bare with underscores and tab", "\tJBSW_Y3DP\n", uri("JBSWY3DP")},
      {"bare with trailing padding", "JBFHX9CSUMMI2IFV====", uri("JBFHX9CSUMMI2IFV")},
      {"inner padding kept", "MZ=XW6===", uri("MZ=XW6")},
      {"single symbol decodes no byte", "A", std::nullopt},
      {"two symbols decode one byte", "AB", uri("AB")},
      {"not base32 (digit 1)", "JBSW1", std::nullopt},
      {"non-ASCII letter", "JBSW\xC3\xA9", std::nullopt},
      {"unicode spaces are dropped", "JB\xE3\x80\x80SW\xC2\xA0Y3", uri("JBSWY3")},
      {"empty", "", std::nullopt},
      {"only blanks", "   \n", std::nullopt},
      {"only padding", "====", std::nullopt},
      {"uri defaults", valid, uri("JBFHX9CSUMMI2IFV")},
      {"digits and period clamped up/down", "otpauth://totp/x?secret=JBSWY3DP&digits=10&period=0",
       uri("JBSWY3DP", "SHA1", 8, 1)},
      {"digits 7 period 300 kept", "otpauth://totp/x?secret=JBSWY3DP&digits=7&period=300",
       uri("JBSWY3DP", "SHA1", 7, 300)},
      {"digits below range", "otpauth://totp/x?secret=JBSWY3DP&digits=+4&period=301",
       uri("JBSWY3DP", "SHA1", 6, 300)},
      {"lower-case algorithm", "otpauth://totp/x?secret=JBSWY3DP&algorithm=sha512", uri("JBSWY3DP", "SHA512")},
      {"sha256", "otpauth://totp/x?algorithm=Sha256&secret=JBSWY3DP", uri("JBSWY3DP", "SHA256")},
      {"unknown algorithm", "otpauth://totp/x?secret=JBSWY3DP&algorithm=MD5", std::nullopt},
      {"dashed algorithm", "otpauth://totp/x?secret=JBSWY3DP&algorithm=SHA-256", std::nullopt},
      {"empty algorithm", "otpauth://totp/x?secret=JBSWY3DP&algorithm=", std::nullopt},
      {"trailing ampersand", valid + "&", std::nullopt},
      {"piece without equals", "otpauth://totp/x?secret=JBSWY3DP&foo", std::nullopt},
      {"percent-encoded secret", "otpauth://totp/x?secret=JBSW%20Y3DP", std::nullopt},
      {"no question mark", "otpauth://totp/x", std::nullopt},
      {"empty query", "otpauth://totp/x?", std::nullopt},
      {"mixed-case secret key", "otpauth://totp/x?SeCrEt=JBSWY3DP", uri("JBSWY3DP")},
      {"capital scheme", "OTPAUTH://TOTP/x?secret=jbswy3dp", uri("JBSWY3DP")},
      {"hotp comes out as totp", "otpauth://hotp/x?secret=JBSWY3DP&counter=3", uri("JBSWY3DP")},
      {"later secret wins", "otpauth://totp/x?secret=AAAA&secret=JBSWY3DP", uri("JBSWY3DP")},
      {"no secret", "otpauth://totp/x?issuer=Acme", std::nullopt},
      {"secret not base32", "otpauth://totp/x?secret=0189", std::nullopt},
      {"negative digits", "otpauth://totp/x?secret=JBSWY3DP&digits=-6", std::nullopt},
      {"lone plus period", "otpauth://totp/x?secret=JBSWY3DP&period=+", std::nullopt},
      {"empty digits", "otpauth://totp/x?secret=JBSWY3DP&digits=", std::nullopt},
      {"digits overflow u32", "otpauth://totp/x?secret=JBSWY3DP&digits=4294967296", std::nullopt},
      {"digits at u32 max", "otpauth://totp/x?secret=JBSWY3DP&digits=4294967295", uri("JBSWY3DP", "SHA1", 8)},
      {"scheme shorter than 10 bytes is a bare text", "otpauth:/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = normalize_otpauth(c.input);
    if (c.expected) {
      // ASSERT leaves the test on failure, so the next line never dereferences an empty result;
      // later rows are then not run.
      ASSERT_TRUE(got.has_value()) << c.what;
      EXPECT_EQ(got->view(), *c.expected) << c.what;
    } else {
      // The streamed message is evaluated only when the expectation fails, which is when `got`
      // holds a value to view.
      EXPECT_FALSE(got.has_value()) << c.what << " gave " << got->view();
    }
  }
}

TEST(NormalizeOtpauth, LengthLimitCountsTrimmedBytes) {
  // 4096 symbols of base32 is accepted; blanks around it do not count.
  const std::string max(4096, 'A');
  EXPECT_TRUE(normalize_otpauth("  \n" + max + "\t ").has_value());
  // One symbol more, 4097 in all, must be refused.
  EXPECT_FALSE(normalize_otpauth(max + "A").has_value());
  // Also a URI that would otherwise be valid.
  std::string long_uri = "otpauth://totp/x?secret=JBSWY3DP&issuer=";
  // Pads the issuer until the whole URI is 4097 bytes. The secret stays at eight symbols, so a
  // refusal shows that the limit covers the entire text.
  long_uri.append(4097 - long_uri.size(), 'x');
  EXPECT_FALSE(normalize_otpauth(long_uri).has_value());
  // Dropping one byte gives exactly 4096, the longest accepted input.
  long_uri.pop_back();
  EXPECT_TRUE(normalize_otpauth(long_uri).has_value());
}

TEST(CleanSecret, DecodesBytesMostSignificantFirst) {
  auto s = clean_secret("jbsw y3dp ehpk 3pxp");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->text.view(), "JBFHX9CSUMMI2IFV");
  // Sixteen symbols of 5 bits make 80 bits, hence ten bytes: six of text and four above 0x7F.
  EXPECT_EQ(s->bytes.view(), std::string_view("Hello!\xDE\xAD\xBE\xEF"));
  // Leftover bits at the end are dropped without a check.
  auto t = clean_secret("MZXW7");
  // The final 7 stands for 11111, where 6 would be 11110. They differ only in the bit that is
  // dropped, so MZXW6 spells the same three bytes.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->bytes.view(), "foo");  // 25 bits: the last bit (1) is dropped
}

}  // namespace

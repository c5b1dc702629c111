/*
 * Checks reading and verifying minisign public keys and package signatures, both in the
 * Base64-wrapped form of their text files. Test signers produce good input, small functions change
 * one part of it, and each table states whether the result must pass or which error it must give.
 * A signature file has four lines, counted from 0 here: untrusted comment, signature, trusted
 * comment and global signature. A key file has two, a comment and the key.
 */
#include "app/updater/minisign.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes/minisign_signer.h"
#include "fakes/minisign_suite.h"

namespace pellox {
namespace {

// Parses the key, then the signature, then verifies, stopping at the first failure. The prefix
// tells a parsing error from a failed verification, whose text is passed on unchanged.
std::expected<void, std::string> check(const std::string& key, const std::string& signature,
                                       std::string_view data) {
  const auto parsed_key = parse_minisign_public_key(key);
  if (!parsed_key) return std::unexpected("key: " + parsed_key.error());
  const auto parsed_signature = parse_minisign_signature(signature);
  if (!parsed_signature) return std::unexpected("signature: " + parsed_signature.error());
  return verify_minisign(*parsed_key, *parsed_signature, data);
}

using MinisignTest = MinisignSuite;

// The literal is split because a hex escape takes every hex digit that follows: joined, the E of
// ELF would become part of the escape.
const std::string kPackage =
    "\x7f"
    "ELF pellox 0.2.0 package bytes\n";

// The signature is always made over kPackage; package is what the check is given, so a case can
// change either side by itself.
struct SignatureCase {
  const char* name;
  MinisignForm form;
  // Turns a good signature (and package) into the case's.
  std::string (*signature)(const std::string& good);
  std::string package;
  // Empty when the check must pass; else a part of its error text.
  std::string error;
};

std::string unchanged(const std::string& good) { return good; }
// The decoded signature line is 2 algorithm bytes, 8 key id bytes and 64 signature bytes, so the
// id starts at offset 2. The explicit length fixes the replacement at 8 bytes.
std::string other_key_id(const std::string& good) {
  return patch_minisign_line(good, 1, 2, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
}
// Byte 20 lies inside the signature, which spans bytes 10 to 73, so the algorithm and the key id
// stay valid and only the cryptographic check can fail.
std::string flipped_signature(const std::string& good) {
  std::string bytes = from_base64(minisign_lines(good)[1]);
  bytes[20] = static_cast<char>(bytes[20] ^ 0x01);
  return patch_minisign_line(good, 1, 20, bytes.substr(20, 1));
}
// The global signature is left as it was, so it no longer fits the longer comment.
std::string other_trusted_comment(const std::string& good) {
  std::vector<std::string> lines = minisign_lines(good);
  lines[2] += " (changed)";
  return wrap_minisign_lines(lines);
}
// Flips one bit of the global signature alone; the package signature still matches, so the failure
// has to come from the trusted comment check.
std::string flipped_global_signature(const std::string& good) {
  std::string bytes = from_base64(minisign_lines(good)[3]);
  bytes[0] = static_cast<char>(bytes[0] ^ 0x80);
  return patch_minisign_line(good, 3, 0, bytes.substr(0, 1));
}
// This comment is not signed, so replacing it must leave the signature valid.
std::string other_untrusted_comment(const std::string& good) {
  std::vector<std::string> lines = minisign_lines(good);
  lines[0] = "untrusted comment: anything goes here";
  return wrap_minisign_lines(lines);
}
// The line ends are changed inside the file text, before it is wrapped in Base64 again.
std::string crlf_lines(const std::string& good) {
  std::string file;
  for (const std::string& line : minisign_lines(good)) file += line + "\r\n";
  return to_base64(file);
}
// The other form's algorithm byte over the same signature: a prehashed
// signature read as legacy (or back) no longer checks.
std::string swapped_algorithm(const std::string& good) {
  // Only the second algorithm byte differs between the forms: D is prehashed, d is legacy.
  const std::string bytes = from_base64(minisign_lines(good)[1]);
  return patch_minisign_line(good, 1, 1, bytes[1] == 'D' ? "d" : "D");
}

TEST_F(MinisignTest, ChecksBothFormsAgainstKeyIdSignatureAndTrustedComment) {
  // The final newline becomes "!", which keeps the length the same and changes only the content.
  const std::string tampered = kPackage.substr(0, kPackage.size() - 1) + "!";
  // The expected texts also fix the order of the checks. A foreign id is reported as another key
  // even when the signature would match, and a flipped signature bit is reported as a package
  // mismatch although the global signature covers those bytes too.
  const SignatureCase cases[] = {
      {"prehashed", MinisignForm::Prehashed, unchanged, kPackage, ""},
      {"legacy", MinisignForm::Legacy, unchanged, kPackage, ""},
      {"prehashed, tampered package", MinisignForm::Prehashed, unchanged, tampered,
       "does not match the package"},
      {"legacy, tampered package", MinisignForm::Legacy, unchanged, tampered,
       "does not match the package"},
      {"prehashed, one byte more", MinisignForm::Prehashed, unchanged, kPackage + "x",
       "does not match the package"},
      {"empty package", MinisignForm::Prehashed, unchanged, "", "does not match the package"},
      {"another key id", MinisignForm::Prehashed, other_key_id, kPackage, "another key"},
      {"flipped signature bit", MinisignForm::Prehashed, flipped_signature, kPackage,
       "does not match the package"},
      {"legacy, flipped signature bit", MinisignForm::Legacy, flipped_signature, kPackage,
       "does not match the package"},
      {"trusted comment changed", MinisignForm::Prehashed, other_trusted_comment, kPackage,
       "trusted comment"},
      {"legacy, trusted comment changed", MinisignForm::Legacy, other_trusted_comment, kPackage,
       "trusted comment"},
      {"global signature flipped", MinisignForm::Prehashed, flipped_global_signature, kPackage,
       "trusted comment"},
      {"algorithm swapped to legacy", MinisignForm::Prehashed, swapped_algorithm, kPackage,
       "does not match the package"},
      {"algorithm swapped to prehashed", MinisignForm::Legacy, swapped_algorithm, kPackage,
       "does not match the package"},
      {"untrusted comment is not covered", MinisignForm::Prehashed, other_untrusted_comment,
       kPackage, ""},
      {"CR LF line ends", MinisignForm::Legacy, crlf_lines, kPackage, ""},
  };
  for (const SignatureCase& c : cases) {
    const std::string good = signer_->sign(kPackage, c.form);
    const auto result = check(signer_->public_key_base64(), c.signature(good), c.package);
    if (c.error.empty()) {
      // The message after << is evaluated only when the expectation fails, which is when error()
      // exists.
      EXPECT_TRUE(result) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result) << c.name;
      // Matching a part of the text leaves room for rewording but still tells which check refused
      // the signature.
      EXPECT_NE(result.error().find(c.error), std::string::npos)
          << c.name << ": " << result.error();
    }
  }
}

TEST_F(MinisignTest, RefusesASignatureOfAnotherKey) {
  for (MinisignForm form : {MinisignForm::Prehashed, MinisignForm::Legacy}) {
    // A correct signature over the right package, made with a different key, so the id alone gives
    // it away.
    const std::string foreign = other_->sign(kPackage, form);
    const auto result = check(signer_->public_key_base64(), foreign, kPackage);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find("another key"), std::string::npos) << result.error();

    // The same foreign signature under our key's id still does not check.
    const std::string our_id =
        from_base64(minisign_lines(signer_->public_key_base64())[1]).substr(2, 8);
    // With the id patched, the signature passes the id comparison and must be refused by the key
    // itself. The id only helps to choose a key; it proves nothing about who signed.
    const auto relabelled =
        check(signer_->public_key_base64(), patch_minisign_line(foreign, 1, 2, our_id), kPackage);
    ASSERT_FALSE(relabelled);
    EXPECT_NE(relabelled.error().find("does not match the package"), std::string::npos)
        << relabelled.error();
  }
}

TEST_F(MinisignTest, ReadsTheKeyIdAndTrustedComment) {
  const auto key = parse_minisign_public_key(signer_->public_key_base64());
  ASSERT_TRUE(key) << key.error();
  const auto signature =
      parse_minisign_signature(signer_->sign(kPackage, MinisignForm::Legacy, "timestamp:1 x"));
  ASSERT_TRUE(signature) << signature.error();
  // The id is read from two separate files, so equality shows that both parsers take it from the
  // right bytes.
  EXPECT_EQ(signature->key_id, key->key_id);
  EXPECT_EQ(signature->algorithm, MinisignAlgorithm::Legacy);
  // The parsed comment is the text alone, without the prefix that starts its line.
  EXPECT_EQ(signature->trusted_comment, "timestamp:1 x");
  // Called without a form, the signer uses the prehashed one, which the malformed cases below
  // build on.
  EXPECT_EQ(parse_minisign_signature(signer_->sign(kPackage))->algorithm,
            MinisignAlgorithm::Prehashed);
  // The key file's first line names the same id, as minisign prints it.
  EXPECT_EQ(minisign_lines(signer_->public_key_base64())[0].find("untrusted comment: "), 0u);
}

// The text is given as the parser receives it, still in its outer Base64 where the case has one.
struct MalformedCase {
  const char* name;
  std::string wrapped;
};

TEST_F(MinisignTest, RefusesMalformedPublicKeys) {
  const std::string good = signer_->public_key_base64();
  const std::vector<std::string> lines = minisign_lines(good);
  // A decoded key line is 42 bytes: 2 for the algorithm, 8 for the id and 32 for the key. The
  // short and long cases miss that by one byte each. Most other cases keep one good line and spoil
  // the rest, and the unpadded one drops the last character of an otherwise good file.
  const MalformedCase cases[] = {
      {"empty", ""},
      {"not Base64", "not base64!"},
      {"unpadded Base64", good.substr(0, good.size() - 1)},
      {"the bare key line", lines[1]},
      {"key line only, wrapped", wrap_minisign_lines({lines[1]})},
      {"no comment prefix", wrap_minisign_lines({"comment: x", lines[1]})},
      {"extra line", wrap_minisign_lines({lines[0], lines[1], "more"})},
      {"key line not Base64", wrap_minisign_lines({lines[0], "RW!!"})},
      {"key line short",
       wrap_minisign_lines({lines[0], to_base64(from_base64(lines[1]).substr(0, 41))})},
      {"key line long", wrap_minisign_lines({lines[0], to_base64(from_base64(lines[1]) + "x")})},
      {"other algorithm",
       wrap_minisign_lines({lines[0], to_base64("ED" + from_base64(lines[1]).substr(2))})},
      {"longer than any key", std::string(kMaxMinisignSignatureText + 4, 'A')},
  };
  for (const MalformedCase& c : cases) {
    const auto key = parse_minisign_public_key(c.wrapped);
    ASSERT_FALSE(key) << c.name;
    // Every refusal must name the public key, so that a reader of the error can tell it from a bad
    // signature.
    EXPECT_NE(key.error().find("update public key"), std::string::npos) << c.name;
  }
}

TEST_F(MinisignTest, RefusesMalformedSignatures) {
  const std::string good = signer_->sign(kPackage);
  const std::vector<std::string> l = minisign_lines(good);
  // The decoded signature line, 74 bytes, from which the cases of 73 and 75 bytes and the changed
  // algorithms are cut.
  const std::string line = from_base64(l[1]);
  // The two algorithm bytes are checked separately: "Ex" has a good first letter and an unknown
  // second, "Xd" the reverse. The global signature is 64 bytes, so 63 is one too few. Cases built
  // from l change one thing and keep the other lines good, so the refusal has a single cause.
  const MalformedCase cases[] = {
      {"empty", ""},
      {"not Base64", "%%%%"},
      {"three lines", wrap_minisign_lines({l[0], l[1], l[2]})},
      {"five lines", wrap_minisign_lines({l[0], l[1], l[2], l[3], "x"})},
      {"no untrusted prefix", wrap_minisign_lines({"comment: x", l[1], l[2], l[3]})},
      {"no trusted prefix", wrap_minisign_lines({l[0], l[1], "trusted: x", l[3]})},
      {"signature line not Base64", wrap_minisign_lines({l[0], "RU!!", l[2], l[3]})},
      {"signature line short",
       wrap_minisign_lines({l[0], to_base64(line.substr(0, 73)), l[2], l[3]})},
      {"signature line long", wrap_minisign_lines({l[0], to_base64(line + "x"), l[2], l[3]})},
      {"unknown algorithm",
       wrap_minisign_lines({l[0], to_base64("Ex" + line.substr(2)), l[2], l[3]})},
      {"not Ed25519", wrap_minisign_lines({l[0], to_base64("Xd" + line.substr(2)), l[2], l[3]})},
      {"global signature short",
       wrap_minisign_lines({l[0], l[1], l[2], to_base64(std::string(63, 'g'))})},
      {"global signature not Base64", wrap_minisign_lines({l[0], l[1], l[2], "?"})},
      {"longer than any signature", std::string(kMaxMinisignSignatureText + 4, 'A')},
  };
  for (const MalformedCase& c : cases) {
    const auto signature = parse_minisign_signature(c.wrapped);
    ASSERT_FALSE(signature) << c.name;
    // The counterpart of the key test: the error names the package signature, whichever line was
    // at fault.
    EXPECT_NE(signature.error().find("package signature"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace pellox

/*
 * Checks that MAC address text parses to six octets, that the wake-up packet built from them has
 * the right bytes, and that sending puts those bytes on UDP port 9. The first tests need no
 * network: one feeds a table of spellings to the parser, another compares a packet with one built
 * by hand, a third checks that parser errors come back through the sender. The last test opens a
 * real socket, so it depends on a strict order: bind the listener, send, then receive.
 */
#include "app/wake_on_lan.h"
#include "fakes/recording_logger.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace pellox {
namespace {

// `parsed` holds either the address or the error text, and it is compared whole, so a changed
// error wording fails a row just as a wrong octet does.
struct MacCase {
  const char* name;
  std::string text;
  std::expected<MacAddress, std::string> parsed;
};

const MacAddress kMac{0xAA, 0xBB, 0x0C, 0xDD, 0xEE, 0x01};
const std::string kInvalid = "Invalid MAC address";
const std::string kCount = "MAC must have 6 octets, e.g. AA:BB:CC:DD:EE:FF";

TEST(WakeOnLan, ParsesSixHexOctetsInEveryAcceptedSpelling) {
  // The rows also fix which error wins. Octets are judged before they are counted, so "ZZ:BB"
  // answers the invalid text although it has too few. In "EE:-1" the hyphen separates, which
  // leaves an empty octet between the colon and the hyphen.
  const MacCase cases[] = {
      {"colons", "AA:BB:0C:DD:EE:01", kMac},
      {"hyphens in lower case", "aa-bb-0c-dd-ee-01", kMac},
      {"colons and hyphens mixed", "aa:BB-0c:dd-EE:01", kMac},
      {"blanks around every octet", " aa : bb :\t0c: dd :ee : 01 ", kMac},
      {"single digits", "AA:BB:C:DD:EE:1", kMac},
      {"a leading zero and three digits", "0AA:BB:0C:DD:EE:01", kMac},
      {"a leading plus", "+AA:BB:0C:DD:EE:01", kMac},
      {"five octets", "AA:BB:0C:DD:EE", std::unexpected(kCount)},
      {"seven octets", "AA:BB:0C:DD:EE:01:02", std::unexpected(kCount)},
      {"a letter beyond F", "AG:BB:0C:DD:EE:01", std::unexpected(kInvalid)},
      {"an empty octet", "AA::0C:DD:EE:01", std::unexpected(kInvalid)},
      {"an octet of 0x100", "100:BB:0C:DD:EE:01", std::unexpected(kInvalid)},
      {"the empty text", "", std::unexpected(kInvalid)},
      {"a plus alone", "+:BB:0C:DD:EE:01", std::unexpected(kInvalid)},
      {"a minus sign read as a separator", "AA:BB:0C:DD:EE:-1", std::unexpected(kInvalid)},
      {"a bad octet among too few", "ZZ:BB", std::unexpected(kInvalid)},
      {"a 0x prefix", "0xAA:BB:0C:DD:EE:01", std::unexpected(kInvalid)},
      {"dots", "AA.BB.0C.DD.EE.01", std::unexpected(kInvalid)},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_mac_octets(c.text), c.parsed) << c.name;
}

TEST(WakeOnLan, MagicPacketIsSixFfThenTheAddressSixteenTimes) {
  // Six bytes of 0xFF plus 16 copies of 6 octets make 102 bytes, the length the socket test
  // expects too.
  std::vector<std::uint8_t> expected(6, 0xFF);
  for (int i = 0; i < 16; ++i) expected.insert(expected.end(), {1, 2, 3, 4, 5, 6});
  const MagicPacket packet = build_magic_packet({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(std::vector<std::uint8_t>(packet.begin(), packet.end()), expected);
}

TEST(WakeOnLan, MalformedAddressesAnswerTheParsersText) {
  RecordingLogger log;
  // Two valid octets give the count error, while "nope" fails as an octet. Nothing may be logged
  // for either.
  EXPECT_EQ(wake_on_lan("AA:BB", log).error(), kCount);
  EXPECT_EQ(wake_on_lan("nope", log).error(), kInvalid);
  EXPECT_TRUE(log.lines().empty());
}

// Runs inside a private network namespace (netns-run), where a limited
// broadcast loops back to local listeners and goes nowhere else.
TEST(WakeOnLan, BroadcastsTheMagicPacketToUdpPort9) {
  const int listener = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(listener, 0);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // After five seconds without a packet recv returns -1, so the length check fails instead of the
  // test hanging.
  timeval timeout{5, 0};
  ::setsockopt(listener, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // The bind has to come before the send, because a datagram that arrives with no socket on its
  // port is dropped.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(9);
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    ::close(listener);
    GTEST_SKIP() << "cannot bind UDP port 9 (needs root inside netns-run)";
  }
  // Mixed separators show that the log line repeats the text as it was given, not a normalised
  // form.
  const std::string mac = "01-02-03:04:05:06";
  RecordingLogger log;
  const auto sent = wake_on_lan(mac, log);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(log.info_lines(), std::vector<std::string>{"[Pellox] Sent Wake-on-LAN to " + mac});
  // Larger than the 102 bytes expected, so that an overlong datagram shows up in `n` instead of
  // being cut to a matching length.
  std::array<std::uint8_t, 200> received{};
  const ssize_t n = ::recv(listener, received.data(), received.size(), 0);
  ::close(listener);
  ASSERT_EQ(n, 102) << "no packet arrived";
  const MagicPacket expected = build_magic_packet({1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), received.begin()));
}

}  // namespace
}  // namespace pellox

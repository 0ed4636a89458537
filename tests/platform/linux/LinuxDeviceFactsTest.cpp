/*
 * Tests LinuxDeviceFacts, which answers device questions from three files whose paths it is given.
 * machine-id feeds a per-app vendor identifier, product_name gives the hardware model and
 * os-release gives the version, with uname as the fallback. The fixture points all three paths
 * into a temporary folder, so each test writes the files it needs and builds a fresh instance to
 * read them. It also checks the machine-id parser, the app-specific derivation and that
 * DeviceFacts::current can be replaced by a fake.
 */
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include "platform/Crypto.h"
#include "platform/linux/LinuxDeviceFacts.h"
#include "tests/test_util/FakeDeviceFacts.h"
#include "tests/test_util/TempDir.h"

namespace tw {
namespace {

std::array<uint8_t, 16> bytesOf(const std::string& hex) {
  auto parsed = LinuxDeviceFacts::parseMachineId(hex);
  // A failed parse fails the test here; the fallback value only lets the call continue.
  EXPECT_TRUE(parsed.has_value()) << hex;
  return parsed.value_or(std::array<uint8_t, 16>{});
}

// Upper-case 8-4-4-4-12 hexadecimal with the version-4 and RFC 4122 variant digits.
bool isUpperCaseV4Uuid(const std::string& text) {
  if (text.size() != 36) {
    return false;
  }
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  // In the 36-character form, index 14 holds the version digit and index 19 the variant digit,
  // which for the RFC 4122 variant is 8, 9, A or B.
  return text[14] == '4' && std::string("89AB").find(text[19]) != std::string::npos;
}

class LinuxDeviceFactsTest : public ::testing::Test {
 protected:
  // A new instance per call means each check reads the files as they are at that moment.
  LinuxDeviceFacts facts(const std::string& appId) const {
    return LinuxDeviceFacts(
        appId, {dir.path() / "machine-id", dir.path() / "product_name", dir.path() / "os-release"});
  }
  TempDir dir;
};

// The reference value was produced by systemd's own tool on the same ids:
//   systemd-id128 machine-id --app-specific=0123456789abcdef0123456789abcdef
// on a machine whose /etc/machine-id is 3d1219c7c4c5404aaa1f6d2a48adfda4.
TEST_F(LinuxDeviceFactsTest, AppSpecificIdMatchesSystemdDerivation) {
  const auto id = LinuxDeviceFacts::appSpecificId(bytesOf("3d1219c7c4c5404aaa1f6d2a48adfda4"),
                                                  bytesOf("0123456789abcdef0123456789abcdef"));
  EXPECT_EQ(uuidString(id), "F50949F4-8743-4841-9C64-D04B15FD1889");
}

TEST_F(LinuxDeviceFactsTest, VendorIdentifierIsStablePerAppAndMachine) {
  dir.write("machine-id", "00112233445566778899aabbccddeeff\n");
  const auto first = facts("com.tidewell.demo").vendorIdentifier();
  ASSERT_TRUE(first.has_value());
  // Reference computed independently (HMAC-SHA256 over SHA-256("com.tidewell.demo")[0..16)).
  EXPECT_EQ(*first, "D1387125-5662-4D3B-B591-B0F9F79EA932");
  EXPECT_TRUE(isUpperCaseV4Uuid(*first)) << *first;
  // The same identifier in lower case fails the format check, so the output must be upper case.
  EXPECT_FALSE(isUpperCaseV4Uuid("d1387125-5662-4d3b-b591-b0f9f79ea932"));
  // The same app on the same machine gives the same identifier, while another app id or another
  // machine id changes it.
  EXPECT_EQ(facts("com.tidewell.demo").vendorIdentifier(), first);
  const auto otherApp = facts("com.example.other").vendorIdentifier();
  ASSERT_TRUE(otherApp.has_value());
  EXPECT_NE(*otherApp, *first);
  dir.write("machine-id", "ffeeddccbbaa99887766554433221100\n");
  EXPECT_NE(facts("com.tidewell.demo").vendorIdentifier(), first);
  // The raw machine id never shows through.
  EXPECT_EQ(first->find("00112233"), std::string::npos);
}

TEST_F(LinuxDeviceFactsTest, NoUsableMachineIdMeansNoVendorIdentifier) {
  // Empty content, "uninitialized", only 16 hex digits, all zeros and non-hex text are each
  // unusable, and so is a missing file.
  for (const char* content : {"", "uninitialized\n", "0011223344556677", "00000000000000000000000000000000",
                              "zz112233445566778899aabbccddeeff"}) {
    dir.write("machine-id", content);
    EXPECT_EQ(facts("app").vendorIdentifier(), std::nullopt) << '"' << content << '"';
  }
  std::filesystem::remove(dir.path() / "machine-id");
  EXPECT_EQ(facts("app").vendorIdentifier(), std::nullopt);
}

TEST_F(LinuxDeviceFactsTest, ModelAndVersionComeFromDmiAndOsReleaseWithKernelFallbacks) {
  struct utsname kernel {};
  ASSERT_EQ(::uname(&kernel), 0);
  // With no product_name or os-release written yet, model and version fall back to uname's machine
  // and release, and the name is Linux.
  EXPECT_EQ(facts("app").hardwareModel(), kernel.machine);
  EXPECT_EQ(facts("app").systemVersion(), kernel.release);
  EXPECT_EQ(facts("app").systemName(), "Linux");

  // A file of only whitespace counts as empty, and the real value loses its trailing newline.
  dir.write("product_name", "  \n");
  EXPECT_EQ(facts("app").hardwareModel(), kernel.machine);
  dir.write("product_name", "ThinkPad X1 Carbon Gen 9\n");
  EXPECT_EQ(facts("app").hardwareModel(), "ThinkPad X1 Carbon Gen 9");

  // Quotes around VERSION_ID are stripped; without VERSION_ID the kernel release is used again.
  dir.write("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n");
  EXPECT_EQ(facts("app").systemVersion(), "12");
  dir.write("os-release", "ID=fedora\nVERSION_ID=40\n");
  EXPECT_EQ(facts("app").systemVersion(), "40");
  dir.write("os-release", "ID=arch\nBUILD_ID=rolling\n");  // rolling releases have no VERSION_ID
  EXPECT_EQ(facts("app").systemVersion(), kernel.release);
}

TEST(DeviceFactsTest, CurrentCanBeReplacedByTests) {
  auto fake = std::make_shared<FakeDeviceFacts>();
  fake->version = "99";
  DeviceFacts::setCurrent(fake);
  EXPECT_EQ(DeviceFacts::current().systemVersion(), "99");
  // Clearing the override returns current() to the real Linux facts.
  DeviceFacts::setCurrent(nullptr);
  EXPECT_EQ(DeviceFacts::current().systemName(), "Linux");  // back to the real system
}

}  // namespace
}  // namespace tw

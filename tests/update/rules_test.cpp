// The updater's pure rules: version precedence, manifest validity, platform choice,
// payload kinds and the installer command lines.
#include <gtest/gtest.h>

#include "config.hpp"
#include "platform/handover.hpp"
#include "update/base64.hpp"
#include "update/installer.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

namespace lunvar::update {
namespace {

// Checks the updater's decisions that need neither network nor disk, mostly as tables of inputs
// with the outcome expected for each. Version pairs go through order, which parses both and
// reduces the comparison to -1, 0 or 1; it gives 99, a value no test expects, when one does not
// parse. Manifest documents pass read_manifest before select_platform picks an entry by an ordered
// list of keys. The installer tests compare whole command lines, because spacing, quotation marks
// and order all matter there. The last test looks at the key configured for the build.
int order(const std::string& a, const std::string& b) {
    const auto va = parse_semver(a);
    const auto vb = parse_semver(b);
    EXPECT_TRUE(va && vb) << a << " / " << b;
    if (!va || !vb) return 99;
    const auto c = compare(*va, *vb);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

TEST(SemVer, OrdersBySemanticVersioningPrecedenceThenBuild) {
    // Each version ranks strictly above the one before it.
    const std::vector<std::string> ascending = {
        "0.1.2",         "0.1.3-alpha",   "0.1.3-alpha.1", "0.1.3-alpha.beta",
        "0.1.3-beta",    "0.1.3-beta.2",  "0.1.3-beta.11", "0.1.3-rc.1",
        "0.1.3",         "0.1.3+build.1", "0.1.3+build.2", "0.1.3+build.10",
        "0.1.3+build.x", "0.1.4-beta.1",  "0.1.4",         "0.1.10",
        "0.2.0",         "1.0.0",         "10.0.0",        "18446744073709551615.0.0",
    };
    // Neighbours are compared in both directions, 19 pairs for 20 versions. Numeric parts compare
    // as numbers, so beta.2 is below beta.11, and a numeric part ranks below a word, so alpha.1 is
    // below alpha.beta. A pre-release comes before its release. Build parts, which Semantic
    // Versioning itself leaves out of precedence, break ties here: 0.1.3 is below 0.1.3+build.1.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        EXPECT_EQ(order(ascending[i], ascending[i + 1]), -1) << ascending[i] << " < " << ascending[i + 1];
        EXPECT_EQ(order(ascending[i + 1], ascending[i]), 1) << ascending[i + 1] << " > " << ascending[i];
    }
    EXPECT_EQ(order("0.1.3", "0.1.3"), 0);
    // Build parts take part in the order, so two versions are equal only if these match as well.
    EXPECT_EQ(order("0.1.3-rc.1+a", "0.1.3-rc.1+a"), 0);
}

TEST(SemVer, ParsesOnlyWellFormedVersions) {
    // The ban on leading zeros concerns numbers: "0" alone is fine, "0a" is a word, and build
    // parts such as "007" are free of the rule. A hyphen may be a whole identifier, as in
    // "1.2.3--".
    for (const std::string good : {"0.0.0", "1.2.3-0", "1.2.3-0a.b-c", "1.2.3+007", "1.2.3-x.7+b.0.0", "1.2.3--"}) {
        EXPECT_TRUE(parse_semver(good)) << good;
    }
    for (const std::string bad : {"",
                                  "1",
                                  "1.2",
                                  "1.2.3.4",
                                  "01.2.3",
                                  "1.02.3",
                                  "1.2.03",
                                  "1.2.3-",
                                  "1.2.3+",
                                  "1.2.3-01",
                                  "1.2.3-a..b",
                                  "1.2.3+a..b",
                                  "1.2.3-a_b",
                                  " 1.2.3",
                                  "1.2.3 ",
                                  "v1.2.3",
                                  "-1.2.3",
                                  "1.2.x",
                                  "18446744073709551616.0.0",
                                  "1.2.3+é"}) {
        // 18446744073709551616 is 2^64, one more than a 64-bit number holds. It must be refused,
        // since wrapping round would turn it into version 0.0.0.
        EXPECT_FALSE(parse_semver(bad)) << bad;
    }
    // Every leading small v is dropped, but a capital V is not a prefix. The fallback "-" is no
    // version, so a missing result shows up as a failed comparison.
    EXPECT_EQ(strip_version_prefix("vvv0.1.4").value_or("-"), "0.1.4");
    EXPECT_EQ(strip_version_prefix("0.1.4-beta.1").value_or("-"), "0.1.4-beta.1");
    EXPECT_FALSE(strip_version_prefix("V0.1.4"));
    EXPECT_FALSE(strip_version_prefix("vv"));
}

TEST(Rfc3339, AcceptsDateTimesWithZOrOffset) {
    // Accepted beside the usual form: small t and z, a fraction of nine digits, an offset in place
    // of Z, 29 February in a leap year and the leap second 23:59:60.
    for (const std::string good :
         {"2026-12-15T16:00:00Z", "2026-12-15T16:00:00.123456789Z", "2026-12-15t16:00:00z", "2026-12-15T16:00:00+00:00",
          "2026-12-15T13:00:00-03:00", "2024-02-29T00:00:00Z", "2016-12-31T23:59:60Z"}) {
        EXPECT_TRUE(is_rfc3339(good)) << good;
    }
    // The date must exist in the calendar: 2025 has no 29 February and April no 31st. Hours end at
    // 23 and minutes at 59, in the offset as well. The seconds, the T and the colon in the offset
    // are required, and a decimal point needs a digit after it.
    for (const std::string bad :
         {"15-12-2026", "15/12/2026 16:00", "2026-12-15", "2026-12-15T16:00Z", "2026-12-15 16:00:00Z",
          "2026-12-15T16:00:00", "2026-12-15T16:00:00+0300", "2026-13-01T00:00:00Z", "2025-02-29T00:00:00Z",
          "2026-04-31T00:00:00Z", "2026-12-15T24:00:00Z", "2026-12-15T16:60:00Z", "2026-12-15T16:00:00.Z",
          "2026-12-15T16:00:00Zjunk", "2026-12-15T16:00:00+24:00", "2026-12-15T16:00:00+03:60"}) {
        EXPECT_FALSE(is_rfc3339(bad)) << bad;
    }
}

TEST(Manifest, AppliesEveryValidityRule) {
    // The values only have to be strings. Rows with url "u" and signature "s" count as valid, so
    // reading a manifest judges its shape and leaves the address and the signature to later steps.
    const Json entry = {{"url", "https://example.test/a.exe"}, {"signature", "c2ln"}};
    // The rows fix how fields interact. Exactly one of version and name must be there, and both
    // together are refused. Once platforms is present, a broken top-level url no longer matters;
    // without it, url and signature are needed together. A null in notes or pub_date counts as
    // absent, while a wrong type is an error. An entry lacking a field makes the whole document
    // invalid, even under a platform nobody asks for.
    const std::vector<std::tuple<std::string, Json, bool>> cases = {
        {"platforms", {{"version", "0.1.4"}, {"platforms", {{"windows-x86_64", entry}}}}, true},
        {"name in place of version", {{"name", "0.1.4"}, {"platforms", {{"windows-x86_64", entry}}}}, true},
        {"top-level url and signature", {{"version", "0.1.4"}, {"url", "https://e/x"}, {"signature", "s"}}, true},
        {"platforms beside a broken top-level url",
         {{"version", "1.0.0"}, {"url", 5}, {"platforms", Json::object()}},
         true},
        {"notes and pub_date",
         {{"version", "1.0.0"}, {"notes", "n"}, {"pub_date", "2026-12-15T16:00:00Z"}, {"url", "u"}, {"signature", "s"}},
         true},
        {"null notes and pub_date",
         {{"version", "1.0.0"}, {"notes", nullptr}, {"pub_date", nullptr}, {"url", "u"}, {"signature", "s"}},
         true},
        {"unknown keys", {{"version", "1.0.0"}, {"extra", {1, 2}}, {"url", "u"}, {"signature", "s"}}, true},
        {"not an object", Json::array({1}), false},
        {"version missing", {{"platforms", {{"windows-x86_64", entry}}}}, false},
        {"version a number", {{"version", 14}, {"url", "u"}, {"signature", "s"}}, false},
        {"version and name", {{"version", "0.1.4"}, {"name", "0.1.4"}, {"url", "u"}, {"signature", "s"}}, false},
        {"version not semantic", {{"version", "0.1"}, {"url", "u"}, {"signature", "s"}}, false},
        {"pub_date day-month-year",
         {{"version", "1.0.0"}, {"pub_date", "15-12-2026"}, {"url", "u"}, {"signature", "s"}},
         false},
        {"pub_date a number", {{"version", "1.0.0"}, {"pub_date", 20261215}, {"url", "u"}, {"signature", "s"}}, false},
        {"notes a number", {{"version", "1.0.0"}, {"notes", 1}, {"url", "u"}, {"signature", "s"}}, false},
        {"url alone", {{"version", "1.0.0"}, {"url", "u"}}, false},
        {"signature alone", {{"version", "1.0.0"}, {"signature", "s"}}, false},
        {"platforms not an object", {{"version", "1.0.0"}, {"platforms", Json::array()}}, false},
        {"entry without signature", {{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", {{"url", "u"}}}}}}, false},
        {"entry without url", {{"version", "1.0.0"}, {"platforms", {{"x", {{"signature", "s"}}}}}}, false},
        {"entry not an object", {{"version", "1.0.0"}, {"platforms", {{"x", "u"}}}}, false},
    };
    for (const auto& [name, doc, valid] : cases) {
        const auto manifest = read_manifest(doc);
        // The error is read only when there is one, because error() must not be called on a result
        // that holds a value.
        EXPECT_EQ(manifest.has_value(), valid) << name << (manifest ? "" : ": " + manifest.error());
    }
}

TEST(Manifest, SelectsTheFirstPresentPlatformKey) {
    // The order is the preference: the more specific key is tried before the plain one.
    const std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"};
    auto entry = [](const char* url) { return Json{{"url", url}, {"signature", "s"}}; };
    // Turns the outcome into one string, the key and url or the error text, so that choices and
    // refusals are compared in the same way.
    const auto pick = [&](const Json& doc) {
        const auto manifest = read_manifest(doc);
        EXPECT_TRUE(manifest) << doc.dump();
        const auto chosen = select_platform(*manifest, keys);
        return chosen ? chosen->key + " " + chosen->entry.url : "error: " + chosen.error();
    };
    EXPECT_EQ(pick({{"version", "1.0.0"}, {"platforms", {{"windows-x86_64", entry("plain")}}}}),
              "windows-x86_64 plain");
    // Both keys are published. The order of the launcher's list decides, not the order in the
    // document.
    EXPECT_EQ(pick({{"version", "1.0.0"},
                    {"platforms", {{"windows-x86_64", entry("plain")}, {"windows-x86_64-nsis", entry("nsis")}}}}),
              "windows-x86_64-nsis nsis");
    // Without platforms, the one entry stands under the plain platform key, the last looked up.
    EXPECT_EQ(pick({{"version", "1.0.0"}, {"url", "top"}, {"signature", "s"}}), "windows-x86_64 top");
    // Once platforms is present the top-level entry is no fallback, so "top" is not chosen even
    // though nothing else fits. The message names the keys in the order they were tried.
    EXPECT_EQ(pick({{"version", "1.0.0"},
                    {"url", "top"},
                    {"signature", "s"},
                    {"platforms", {{"darwin-aarch64", entry("mac")}}}}),
              "error: o manifesto não publica a plataforma 'windows-x86_64-nsis', 'windows-x86_64'");
}

TEST(Manifest, WindowsLauncherLooksUpTheKindItsPackageRecorded) {
    // (record beside the launcher, first key looked up); nothing or anything else is NSIS.
    const std::vector<std::pair<std::optional<std::string_view>, std::string>> cases = {
        {std::nullopt, "windows-x86_64-nsis"}, {"nsis", "windows-x86_64-nsis"},
        {"msi", "windows-x86_64-msi"},         {"MSI\r\n", "windows-x86_64-msi"},
        {" msi ", "windows-x86_64-msi"},       {"", "windows-x86_64-nsis"},
        {"msix", "windows-x86_64-nsis"},       {std::string_view("msi\0", 4), "windows-x86_64-nsis"},
        {"appimage", "windows-x86_64-nsis"},
    };
    // White space around the record and its case are ignored, so "MSI\r\n" reads as msi, but the
    // rest must match exactly: "msix" does not. The explicit length 4 keeps the zero byte in
    // "msi\0", which must not be mistaken for the end of the word.
    for (const auto& [record, first] : cases) {
        const auto keys = platform::windows_platform_keys(platform::installer_kind(record));
        EXPECT_EQ(keys, (std::vector<std::string>{first, "windows-x86_64"})) << (record ? *record : "(none)");
    }
    // An MSI-installed launcher falls back to the plain key, never to the NSIS installer.
    const auto manifest = read_manifest({{"version", "1.0.0"},
                                         {"platforms",
                                          {{"windows-x86_64-nsis", {{"url", "nsis"}, {"signature", "s"}}},
                                           {"windows-x86_64", {{"url", "plain"}, {"signature", "s"}}}}}});
    ASSERT_TRUE(manifest);
    // The keys tried are windows-x86_64-msi, which this manifest lacks, and then windows-x86_64.
    // The NSIS entry is there but is not on the list.
    EXPECT_EQ(select_platform(*manifest, platform::windows_platform_keys("msi"))->entry.url, "plain");
}

TEST(Installer, TellsPayloadKindsByTheirFirstBytes) {
    // Two bytes are enough for MZ, but the MSI signature needs all eight, so seven of them are
    // invalid. An empty archive is still a zip: its end record is 4 + 18 = 22 bytes. "PK" alone
    // decides nothing, as the row with 01 02 shows, and letter case counts.
    const std::vector<std::pair<std::string, PayloadKind>> cases = {
        {std::string("PK\x03\x04", 4), PayloadKind::zip},
        {std::string("PK\x05\x06", 4) + std::string(18, '\0'), PayloadKind::zip},
        {std::string("PK\x07\x08rest", 8), PayloadKind::zip},
        {std::string("PK00PK\x03\x04", 8), PayloadKind::zip},
        {std::string("PK\x01\x02", 4), PayloadKind::invalid},
        {"MZ", PayloadKind::nsis},
        {"MZ\x90", PayloadKind::nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PayloadKind::msi},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), PayloadKind::invalid},
        {"\x7F"
         "ELF\x02\x01",
         PayloadKind::elf},
        {"M", PayloadKind::invalid},
        {"", PayloadKind::invalid},
        {"<html>", PayloadKind::invalid},
        {"mz", PayloadKind::invalid},
    };
    for (const auto& [bytes, kind] : cases) {
        // Printed with escapes on failure, since many of these inputs are not readable text.
        EXPECT_EQ(detect_payload_kind({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}), kind)
            << testing::PrintToString(bytes);
    }
}

TEST(Installer, BuildsNsisParametersForEveryMode) {
    const std::vector<std::string> none;
    const std::vector<std::string> two = {"--minimized", "--profile=a b"};
    const std::vector<std::string> extra = {"/D=C:\\Lunvar"};
    // /ARGS is present even when the launcher has no arguments. The basic mode has neither a mode
    // switch nor /R.
    EXPECT_EQ(nsis_parameters(InstallMode::passive, none), "/P /R /UPDATE /ARGS");
    EXPECT_EQ(nsis_parameters(InstallMode::quiet, none), "/S /R /UPDATE /ARGS");
    EXPECT_EQ(nsis_parameters(InstallMode::basic_ui, none), "/UPDATE /ARGS");
    // The launcher's arguments follow "/ARGS" as they are, without added quotation marks.
    EXPECT_EQ(nsis_parameters(InstallMode::passive, two), "/P /R /UPDATE /ARGS --minimized --profile=a b");
    // Extra installer arguments come after the launcher's own. NSIS reads /D= only as the last
    // parameter, so this order has to stay.
    EXPECT_EQ(nsis_parameters(InstallMode::basic_ui, two, extra),
              "/UPDATE /ARGS --minimized --profile=a b /D=C:\\Lunvar");
    // Quotation marks inside an argument are passed through unchanged, unlike in the MSI command
    // line below.
    EXPECT_EQ(nsis_parameters(InstallMode::quiet, std::vector<std::string>{"say \"hi\""}),
              "/S /R /UPDATE /ARGS say \"hi\"");
}

TEST(Installer, EscapesLauncherArgumentsInsideLaunchAppArgs) {
    // The result goes inside LAUNCHAPPARGS="...", where a quotation mark is written twice. Quotes
    // put round an argument therefore appear as two and a quote within it as four: say "hi" ends
    // in 4 + 2 = 6. An argument that starts with a hyphen has just the part after its first =
    // quoted, so --name=a=b c keeps --name= bare, while x=a b is quoted whole. Without a blank or
    // a quote, text stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", R"("""")"},
        {"--plain", "--plain"},
        {"-x=y", "-x=y"},
        {"a b", R"(""a b"")"},
        {"-x=a b", R"(-x=""a b"")"},
        {"--name=a=b c", R"(--name=""a=b c"")"},
        {"x=a b", R"(""x=a b"")"},
        {"say \"hi\"", R"(""say """"hi"""""")"},
        {"\"q\"", R"(""""""q"""""")"},
        {"-t=\"q\"", R"(-t=""""""q"""""")"},
        {"- =", R"(- ="""")"},
    };
    for (const auto& [arg, escaped] : cases) EXPECT_EQ(escape_launch_app_arg(arg), escaped) << arg;
}

TEST(Installer, BuildsMsiParametersForEveryMode) {
    // The blank in the user's folder name makes the quotation marks round the path necessary.
    const std::string package =
        R"(C:\Users\Ana Lima\AppData\Local\Temp\LunvarLauncher-0.1.4-updater-aB3dE9\LunvarLauncher-0.1.4-installer.msi)";
    const std::vector<std::string> none;
    const std::vector<std::string> args = {"--minimized", "-x=a b", "say \"hi\"", ""};
    const std::string quoted = "/i \"" + package + "\" ";
    // The modes differ in one switch: /passive, /quiet or /qb+. The property for the launcher's
    // arguments is written even when there are none.
    EXPECT_EQ(msi_parameters(InstallMode::passive, package, none),
              quoted + R"(/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
    EXPECT_EQ(msi_parameters(InstallMode::quiet, package, none),
              quoted + R"(/quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
    EXPECT_EQ(msi_parameters(InstallMode::basic_ui, package, none),
              quoted + R"(/qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
    // Extra installer arguments stand before the two properties, not at the end as for NSIS. The
    // launcher's arguments are escaped one by one and joined with blanks, and the empty one
    // becomes the four quotation marks before the closing one.
    EXPECT_EQ(msi_parameters(InstallMode::passive, package, args, std::vector<std::string>{"REBOOT=ReallySuppress"}),
              quoted + "/passive /promptrestart REBOOT=ReallySuppress AUTOLAUNCHAPP=True " +
                  R"(LAUNCHAPPARGS="--minimized -x=""a b"" ""say """"hi"""""" """"")");
}

TEST(Installer, NamesTheTemporaryFilesAndMsiexec) {
    EXPECT_EQ(temp_folder_name("LunvarLauncher", "0.1.4", "aB3dE9"), "LunvarLauncher-0.1.4-updater-aB3dE9");
    EXPECT_EQ(installer_file_name("LunvarLauncher", "0.1.4", ".exe"), "LunvarLauncher-0.1.4-installer.exe");
    // The version goes into the name whole, with its pre-release part, and the extension brings
    // its own dot.
    EXPECT_EQ(installer_file_name("LunvarLauncher", "0.1.4-beta.1", ".msi"),
              "LunvarLauncher-0.1.4-beta.1-installer.msi");
    // The suffix is random, so only its form can be checked: six characters out of 62 letters and
    // digits, all of them fit for a folder name without quoting.
    const auto suffix = random_suffix();
    EXPECT_EQ(suffix.size(), 6u);
    EXPECT_EQ(suffix.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
              std::string::npos);
    EXPECT_EQ(msiexec_path(std::string("C:\\Windows")), "C:\\Windows\\System32\\msiexec.exe");
    // With no Windows folder known the bare program name is used, which leaves finding it to the
    // system.
    EXPECT_EQ(msiexec_path(std::nullopt), "msiexec.exe");
    // Mode names must match exactly, letter case included: "basicUi" is known, "Passive" with a
    // capital is not.
    EXPECT_EQ(parse_install_mode("basicUi"), InstallMode::basic_ui);
    EXPECT_FALSE(parse_install_mode("Passive"));
}

// The build's updater settings: a release build with a malformed key would refuse every
// update at run time, so a key that is set must already read as a minisign key here.
TEST(UpdaterSettings, TheBuiltInKeyIsAMinisignKeyWhenSet) {
    if (const auto key = config::updater_pubkey(); !key.empty()) {
        // The setting is wrapped twice: Base64 outside, the minisign text with its own Base64 line
        // inside. Each layer has its own check, so a failure tells which one is wrong.
        const auto text = base64_decode(key);
        ASSERT_TRUE(text) << "the updater key setting is not Base64";
        const auto parsed =
            parse_public_key(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()));
        EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
    }
}

}  // namespace
}  // namespace lunvar::update

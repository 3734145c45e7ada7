// The shell's pure parts, without a window: the packed files and their
// lookup, the capability, the navigation policy, the page's policy text, the
// configuration, the choice of GPU or processor drawing, and the bridge's
// routing with recorders for the desktop.

#include "client_test_support.hpp"
#include "support/recorders.hpp"

#include "app/run.hpp"
#include "dispatch/client_commands.hpp"
#include "platform/own_environment.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge_router.hpp"
#include "shell/capability.hpp"
#include "shell/drawing_policy.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/packed_files.hpp"
#include "shell/unpacked_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <pthread.h>

namespace velmora {
namespace {

using nlohmann::json;

// ---- packed files

shell::PackedFiles const& lookup_table()
{
    // Lookups never unpack, so the entries need no bytes.
    static shell::PackedEntry const entries[] = {
        { "/index.html", {} },
        { "/assets/index-BUcVdm22.js", {} },
        { "/assets/index-jENHsdhc.css", {} },
        { "/velmora.svg", {} },
        { "/docs/index.html", {} },
        { "/about.html", {} },
    };
    // Both statics live until the program ends, so the entry pointer that a lookup hands back
    // stays valid after this function returns. The empty hash fields don't matter here, since a
    // lookup reads only paths.
    static shell::PackedFiles const files { entries, "", {} };
    return files;
}

// Jobs run on GLib's default context, which outlives any one main thread
// object: a job left queued by one that is gone would run under the next
// loop, on objects gone with the first.
TEST(MainThread, AJobStillQueuedWhenItsMainThreadGoesNeverRuns)
{
    // Declared outside the inner block, because the queued job holds a reference to it and must
    // still have a live flag to write to if it did run.
    bool stale_ran = false;
    {
        // Posted to but not run, so the job is still waiting when the block ends and the
        // destructor has to take it out of the shared context.
        platform::MainThread gone;
        gone.post([&] { stale_ran = true; });
    }
    platform::MainThread main_thread;
    bool ran = false;
    // The loop has no other way to end: run() blocks until this job calls quit(). The job doubles
    // as proof that the second main thread still gets its own work done after the first one's was
    // dropped.
    main_thread.post([&] {
        ran = true;
        main_thread.quit();
    });
    main_thread.run();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(stale_ran);
}

// Covers the steps from a request path to an entry: percent escapes are decoded, a bare name gets
// ".html", a trailing slash gets "index.html", and whatever still matches nothing falls back to
// "/index.html".
TEST(PackedLookup, PathsResolveToTheirEntryOrTheSkeleton)
{
    struct Case {
        std::string_view request;
        std::string_view entry;
        std::string_view mime_type;
    };
    // Traced examples: "/%69ndex.html" decodes to "/index.html" because 0x69 is 'i'; "/about" has
    // no entry of its own but "/about.html" does; "/docs/" becomes "/docs/index.html", while
    // "/foo/" finds no such index and gets the skeleton. A lone "%" and the byte FF, which is not
    // valid UTF-8, also end at the skeleton rather than in an error.
    Case const cases[] = {
        { "/", "/index.html", "text/html" },
        { "", "/index.html", "text/html" },
        { "/index.html", "/index.html", "text/html" },
        { "/assets/index-BUcVdm22.js", "/assets/index-BUcVdm22.js", "text/javascript" },
        { "/assets/index-jENHsdhc.css", "/assets/index-jENHsdhc.css", "text/css" },
        { "/velmora.svg", "/velmora.svg", "image/svg+xml" },
        { "/about", "/about.html", "text/html" },
        { "/docs/", "/docs/index.html", "text/html" },
        { "/%69ndex.html", "/index.html", "text/html" },
        { "/assets/index-BUcVdm22%2Ejs", "/assets/index-BUcVdm22.js", "text/javascript" },
        // Not packed: the skeleton, typed as what is served.
        { "/assets/index-stale.js", "/index.html", "text/html" },
        { "/foo/", "/index.html", "text/html" },
        { "/a%FF", "/index.html", "text/html" },
        { "/patients/42", "/index.html", "text/html" },
        { "/../index.html", "/index.html", "text/html" },
        { "/%", "/index.html", "text/html" },
    };
    for (auto const& c : cases) {
        auto const resolved = shell::resolve_packed(lookup_table(), c.request);
        // Stops the test here on an empty result, since the next two checks dereference it.
        ASSERT_TRUE(resolved) << c.request;
        EXPECT_EQ(resolved->entry->path, c.entry) << c.request;
        // The type follows the entry and not the request: a stale script name is answered with the
        // skeleton, so it has to be labelled text/html although the request ends in ".js".
        EXPECT_EQ(resolved->mime_type, c.mime_type) << c.request;
    }
    // With no entries there is no skeleton to fall back to, so this is the case where a lookup
    // gives nothing, even for "/".
    EXPECT_FALSE(shell::resolve_packed(shell::PackedFiles {}, "/"));
}

// Computes the digest independently of the build step that recorded it, in the base64 form a
// content security policy uses for hashes.
std::string base64_sha256(std::string const& bytes)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(bytes.data()), bytes.size(), digest);
    // A SHA-256 digest is 32 bytes, which base64 turns into 44 characters; EVP_EncodeBlock adds a
    // terminating NUL, so 45 of the 64 bytes are written. The returned length leaves the NUL out,
    // and the string is built from that length.
    unsigned char encoded[64];
    int const length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char const*>(encoded), static_cast<std::size_t>(length));
}

// The fixture page as the build packed it, against its files on disk.
TEST(PackedFiles, EveryEntryUnpacksToItsFileAndTheScriptHashIsRecorded)
{
    std::filesystem::path const folder = VELMORA_FIXTURE_PAGE_DIR;
    auto const& packed = shell::packed_interface();
    std::vector<std::string> keys;
    for (auto const& entry : packed.entries) {
        // Kept in table order and deliberately not sorted, because the comparison further down
        // also checks that order.
        keys.emplace_back(entry.path);
        auto const unpacked = shell::unpack(entry);
        ASSERT_TRUE(unpacked) << entry.path << ": " << unpacked.error().display();
        // The leading slash is cut off before joining: appending an absolute path to a
        // std::filesystem::path replaces the left side, so "/index.html" would be looked up at the
        // root of the disk instead of in the fixture folder.
        EXPECT_EQ(*unpacked, test::read_file(folder / std::string(entry.path.substr(1)))) << entry.path;
        // Compression can make a very small file slightly larger, so up to 15 bytes of growth are
        // accepted. Anything beyond that would mean the entry is not really compressed.
        EXPECT_LT(entry.brotli.size(), unpacked->size() + 16) << entry.path;
    }
    // The same keys rebuilt from the disk, with forward slashes and a leading one, so that a file
    // missing from the table and an entry without a file both show up as a difference.
    std::vector<std::string> files;
    for (auto const& item : std::filesystem::recursive_directory_iterator(folder)) {
        if (item.is_regular_file())
            files.push_back("/" + std::filesystem::relative(item.path(), folder).generic_string());
    }
    // A directory walk has no defined order, so this side is sorted. The table's keys are compared
    // as they stand, which means the packed table itself must be in ascending byte order of its
    // paths.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(keys, files);
    // The recorded value includes the single quotes and the "sha256-" prefix, so it is already a
    // complete source expression for a script-src directive.
    EXPECT_EQ(packed.script_hash, "'sha256-" + base64_sha256(test::read_file(folder / "assets/index-F1xture0.js")) + "'");
    EXPECT_TRUE(packed.inline_script_hashes.empty());

    // A damaged entry is an error, never a crash.
    auto const& first = packed.entries.front();
    // The first half of a real stream: it starts out as valid brotli and then runs out, so the
    // unpacker must report an early end of input and not return the part it managed to decode.
    shell::PackedEntry const truncated { first.path, first.brotli.first(first.brotli.size() / 2) };
    EXPECT_FALSE(shell::unpack(truncated));
    unsigned char const garbage[] = { 0xff, 0xff, 0xff, 0xff };
    EXPECT_FALSE(shell::unpack(shell::PackedEntry { "/x", garbage }));
}

// Served bytes come from one unpacking per entry, whichever thread gets there
// first: the warming thread or a request racing it.
TEST(UnpackedFiles, EveryEntryIsUnpackedOnceAndSharedAcrossThreads)
{
    auto const& packed = shell::packed_interface();
    // Holds the packed table alongside its own cache; the entries passed to get() below are taken
    // from that same table.
    shell::UnpackedFiles files(packed);
    // Warming is asked for twice on purpose: a second call must be harmless, whether or not the
    // first has finished, and must not lead to a second copy of the bytes.
    files.warm();
    files.warm();
    constexpr int readers = 4;
    // Sized up front with one inner vector per reader. Each thread appends only to its own, so the
    // recording needs no lock, and the outer vector doesn't move while the threads hold references
    // into it.
    std::vector<std::vector<shell::UnpackedFiles::Bytes>> seen(readers);
    {
        // The jthreads join when this vector is destroyed at the end of the block. Reading the
        // recorded results after it is therefore free of races, and moving those checks inside the
        // block would not be.
        std::vector<std::jthread> threads;
        for (int reader = 0; reader < readers; ++reader) {
            threads.emplace_back([&, reader] {
                // Each reader walks the table from another end, to meet the warming thread midway.
                for (std::size_t i = 0; i < packed.entries.size(); ++i) {
                    // With three entries an even reader asks for 0, 1, 2 and an odd one for 2, 1,
                    // 0.
                    auto const index = reader % 2 ? packed.entries.size() - 1 - i : i;
                    auto bytes = files.get(packed.entries[index]);
                    // A failed unpacking is recorded as a null pointer so that positions stay
                    // aligned with the walk; it then fails the comparison below instead of
                    // shifting every later result by one.
                    seen[reader].push_back(bytes ? *bytes : nullptr);
                }
            });
        }
    }
    for (std::size_t index = 0; index < packed.entries.size(); ++index) {
        auto const& entry = packed.entries[index];
        auto const again = files.get(entry);
        ASSERT_TRUE(again) << entry.path;
        // The double dereference compares contents: the first opens the result, the second the
        // shared bytes. The reference is a fresh unpacking that bypasses the cache.
        EXPECT_EQ(**again, *shell::unpack(entry)) << entry.path;
        for (int reader = 0; reader < readers; ++reader) {
            // Undoes the reversed walk to find where this reader stored the entry: with three
            // entries, entry 0 is the last thing an odd reader recorded, at position 2.
            auto const at = reader % 2 ? packed.entries.size() - 1 - index : index;
            // Compares pointers and not contents. Two unpackings would give equal bytes at
            // different addresses, so this is the check that proves the entry was shared.
            EXPECT_EQ(seen[reader][at], *again) << entry.path << ", reader " << reader;
        }
    }
}

// One bad entry must not spoil the table: the error belongs to that entry alone, and it has to be
// the same after warming and on every request.
TEST(UnpackedFiles, ADamagedEntryStaysAnErrorAndTheOthersServe)
{
    auto const& fixture = shell::packed_interface();
    auto const& whole = fixture.entries.front();
    // The same compressed bytes are used twice, cut in half under "/index.html" and intact under
    // their own path, so the only difference in treatment comes from the damage.
    shell::PackedEntry const entries[] = {
        { "/index.html", whole.brotli.first(whole.brotli.size() / 2) },
        whole,
    };
    shell::PackedFiles const table { entries, "", {} };
    shell::UnpackedFiles files(table);
    files.warm();
    // The second round asks again after a failure has already been reported once, to show that it
    // is neither turned into empty bytes nor allowed to block the healthy entry.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto const damaged = files.get(entries[0]);
        ASSERT_FALSE(damaged);
        // The message must name the entry, because the decoder's own complaint would not tell
        // which file of the interface is damaged.
        EXPECT_NE(damaged.error().display().find("/index.html"), std::string::npos) << damaged.error().display();
        auto const served = files.get(entries[1]);
        ASSERT_TRUE(served);
        EXPECT_EQ(**served, *shell::unpack(whole));
    }
}

// ---- the page's policy and the configuration

TEST(AppConfig, ThePolicyIsTheInterfacesFileAndTheStrictText)
{
    auto policy_file = test::read_file(VELMORA_APP_POLICY_FILE);
    // Editors commonly leave a final newline in the file, while a policy sent as a header value
    // must not contain one. Only the end is trimmed, so a line break inside the policy would still
    // fail the comparison.
    while (!policy_file.empty() && (policy_file.back() == '\n' || policy_file.back() == '\r'))
        policy_file.pop_back();
    EXPECT_EQ(shell::app_content_security_policy(), policy_file);
    // The text is spelled out a second time so that loosening the policy file does not pass
    // unnoticed: the comparison above would follow the file, this one would not.
    EXPECT_EQ(shell::app_content_security_policy(),
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: http: https:; "
        "font-src 'self' data:; connect-src 'self' http: https: ws: wss:; media-src 'self' data: blob: http: https:; "
        "object-src 'none'; frame-src 'none'; child-src 'none'; worker-src 'self'; base-uri 'none'; form-action 'none'; "
        "frame-ancestors 'none'");
}

TEST(AppConfig, IdentityWindowAndGrant)
{
    auto const config = shell::build_app_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->identity.product_name, "velmora");
    EXPECT_EQ(config->identity.version, "0.1.0");
    EXPECT_EQ(config->identity.identifier, "com.dorvik.velmora");
    EXPECT_EQ(config->version.major, 0u);
    EXPECT_EQ(config->version.minor, 1u);
    auto const& window = config->main_window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.page, "index.html");
    EXPECT_EQ(window.title, "Velmora");
    // Width, height, minimum width and minimum height are compared as one tuple, so a failure
    // prints all four together and swapped values are visible at once.
    EXPECT_EQ(std::tie(window.width, window.height, window.min_width, window.min_height), std::make_tuple(1280, 800, 900, 600));
    EXPECT_FALSE(window.devtools);
    // The position matters here and not just the presence: the icon list is ordered, and this
    // entry has to stay second.
    EXPECT_EQ(config->bundle_icons[1], "icons/128x128.png");
}

TEST(AppConfig, SemanticVersions)
{
    struct Case {
        std::string_view text;
        bool valid;
    };
    // The refusals each break one rule: too few or too many numbers, a leading zero in a number
    // ("01") or in a numeric pre-release part ("-01"), an empty part after "-" or between two
    // dots, and a letter where a number belongs. A hyphen inside a pre-release part, as in
    // "alpha-1", is allowed.
    Case const cases[] = {
        { "0.1.0", true },
        { "1.2.3-rc.1+build.5", true },
        { "10.20.30", true },
        { "1.0.0-alpha-1", true },
        { "1.2", false },
        { "01.2.3", false },
        { "1.2.3-01", false },
        { "1.2.3-", false },
        { "1.2.3+a..b", false },
        { "1.2.x", false },
        { "", false },
        { "1.2.3.4", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(shell::parse_semantic_version(c.text).has_value(), c.valid) << c.text;
}

TEST(AppConfig, BuiltOnAThreadWithAnEightMebibyteStack)
{
    // Written from inside the builder and read after the call has returned, when the builder has
    // finished.
    std::size_t stack_size = 0;
    auto const config = app::build_config_on_large_stack([&]() -> Result<shell::AppConfig, std::string> {
        pthread_attr_t attributes;
        // Has to be asked within the builder, because it describes the calling thread; outside the
        // callback it would measure the test's own stack. The call fills in attributes that own
        // memory, hence the destroy below.
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack_size);
        pthread_attr_destroy(&attributes);
        return shell::build_app_config();
    });
    // At least and not exactly, since the system may round a stack up. 8 * 1024 * 1024 is 8388608
    // bytes.
    EXPECT_GE(stack_size, 8u * 1024 * 1024);
    EXPECT_EQ(config.main_window.title, "Velmora");
}

// The suite name ends in DeathTest so that GoogleTest runs it before the other suites, while few
// threads exist to disturb the child process it starts.
TEST(AppConfigDeathTest, AFailedBuildEndsTheProcessWith101)
{
    // The builder fails by returning a string, which becomes the error side of the result. The
    // statement runs in a child process; both its exit code and the text it writes to standard
    // error are checked, the latter as a regular expression.
    EXPECT_EXIT(app::build_config_on_large_stack([]() -> Result<shell::AppConfig, std::string> { return std::string("no version"); }),
        ::testing::ExitedWithCode(101), "velmora: the generated configuration failed during creation: no version");
}

// ---- capability and navigation

shell::Capability main_capability()
{
    // The capability is told the names of the client's own commands, which the configuration's
    // grant does not list. This is how it can tell a known command that is refused from a name
    // that is unknown.
    std::vector<std::string_view> own;
    for (auto const& command : dispatch::client_commands())
        own.push_back(command.name);
    return shell::Capability(shell::build_app_config()->capability, own);
}

// Three outcomes are kept apart: allowed, refused with a text for the page, and unknown with no
// text, which leaves the wording to the caller.
TEST(Capability, WindowsCommandsAndScopes)
{
    // A real folder and a real file are needed, because the verdict on opener.open_path depends on
    // what is on the disk.
    test::TempDir folder;
    auto const file = folder.write_file("note.md", "x");
    using Kind = shell::Verdict::Kind;
    struct Case {
        std::string_view label;
        std::string_view command;
        json arguments;
        Kind kind;
        std::string refusal;
    };
    Case const cases[] = {
        { "main", "opener.open_url", { { "url", "mailto:a@b" } }, Kind::Allowed, "" },
        { "main", "opener.open_url", { { "url", "tel:+4712345678" } }, Kind::Allowed, "" },
        { "main", "opener.open_url", { { "url", "HTTPS://x" } }, Kind::Allowed, "" },
        { "main", "opener.open_url", { { "url", "http://clinic.lan/" } }, Kind::Allowed, "" },
        { "main", "opener.open_url", { { "url", "file:///etc/passwd" } }, Kind::Refused, "opener.open_url: scheme not allowed" },
        { "main", "opener.open_url", { { "url", "javascript:alert(1)" } }, Kind::Refused, "opener.open_url: scheme not allowed" },
        { "main", "opener.open_url", { { "url", "smb://server/share" } }, Kind::Refused, "opener.open_url: scheme not allowed" },
        { "main", "opener.open_url", { { "url", "http:no-slashes" } }, Kind::Refused, "opener.open_url: scheme not allowed" },
        { "main", "opener.open_url", { { "url", " https://x" } }, Kind::Refused, "opener.open_url: scheme not allowed" },
        { "main", "opener.open_path", { { "path", folder.path().string() } }, Kind::Allowed, "" },
        { "main", "opener.open_path", { { "path", file.string() } }, Kind::Refused, "opener.open_path: not a folder: " + file.string() },
        { "main", "opener.open_path", { { "path", (folder / "missing").string() } }, Kind::Refused,
            "opener.open_path: not a folder: " + (folder / "missing").string() },
        { "main", "dialog.open", json::object(), Kind::Allowed, "" },
        { "main", "dialog.save", json::object(), Kind::Allowed, "" },
        { "main", "notification.is_permission_granted", json::object(), Kind::Allowed, "" },
        { "main", "notification.notify", json::object(), Kind::Allowed, "" },
        { "velmora-pdf-0123456789abcdef0123456789abcdef", "dialog.open", json::object(), Kind::Refused,
            "dialog.open not allowed on window velmora-pdf-0123456789abcdef0123456789abcdef" },
        { "velmora-pdf-0123456789abcdef0123456789abcdef", "log_frontend", json::object(), Kind::Refused,
            "command log_frontend is not available to this page" },
        { "main", "log_frontend", json::object(), Kind::Allowed, "" },
        { "main", "export_vault_markdown", json::object(), Kind::Allowed, "" },
        { "main", "Log_Frontend", json::object(), Kind::Unknown, "" },
        { "main", "fs.read_file", json::object(), Kind::Unknown, "" },
        { "main", "opener.reveal_item_in_dir", json::object(), Kind::Unknown, "" },
    };
    auto const capability = main_capability();
    for (auto const& c : cases) {
        auto const verdict = capability.decide(c.label, c.command, c.arguments);
        EXPECT_EQ(verdict.kind, c.kind) << c.command << " " << c.arguments.dump();
        EXPECT_EQ(verdict.refusal, c.refusal) << c.command << " " << c.arguments.dump();
    }
}

// The shared table of everything the page calls, read by the interface's
// test too: each entry is known here, and nothing else is.
TEST(Capability, KnowsExactlyTheSharedCommandTable)
{
    auto const table = json::parse(test::read_file(VELMORA_BRIDGE_COMMANDS_FILE));
    std::vector<std::string> own_names, service_names;
    for (auto const& entry : table["commands"])
        own_names.push_back(entry["name"]);
    for (auto const& entry : table["shellServices"])
        service_names.push_back(entry["name"]);
    std::vector<std::string> own_known, services_known;
    for (auto const& command : dispatch::client_commands())
        own_known.emplace_back(command.name);
    for (auto const name : shell::ShellServices::command_names())
        services_known.emplace_back(name);
    // Both sides are sorted because the order of the shared table carries no meaning. They remain
    // vectors and not sets, so a name listed twice on one side still fails.
    std::sort(own_names.begin(), own_names.end());
    std::sort(own_known.begin(), own_known.end());
    std::sort(service_names.begin(), service_names.end());
    std::sort(services_known.begin(), services_known.end());
    EXPECT_EQ(own_names, own_known);
    EXPECT_EQ(service_names, services_known);
    auto const capability = main_capability();
    // Called without arguments, some services may be refused for lack of a valid address or path.
    // That is fine here: a refusal still shows that the name is known.
    for (auto const& name : service_names)
        EXPECT_NE(capability.decide("main", name, json::object()).kind, shell::Verdict::Kind::Unknown) << name;
}

TEST(DrawingPolicy, OnlyARenderNodeCountsAsAGpu)
{
    // A card node alone is a display controller without a GPU to draw with
    // (a virtual machine's, a server's); the web view then draws on the processor.
    struct Case {
        char const* name;
        std::vector<std::string> nodes; // under the device folder; empty: an empty folder
        bool folder_exists;
        bool gpu;
    };
    // The last case uses renderD129 and the earlier one renderD128, so the check may not depend on
    // one fixed number. It also has a subfolder beside the nodes, which must neither count as a
    // node nor upset the search.
    std::vector<Case> const cases {
        { "no device folder (a container, a bare virtual machine)", {}, false, false },
        { "an empty device folder", {}, true, false },
        { "a display controller without a render node", { "card0" }, true, false },
        { "a GPU", { "card0", "renderD128" }, true, true },
        { "a second GPU's render node beside the by-path folder", { "by-path/pci-0000:00:02.0-card", "card1", "renderD129" }, true, true },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        test::TempDir dir;
        // A subfolder of the temporary one, so that the case without a device folder can leave it
        // uncreated; the temporary folder itself always exists.
        auto const folder = dir.path() / "dri";
        if (each.folder_exists)
            std::filesystem::create_directories(folder);
        for (auto const& node : each.nodes) {
            // Needed for "by-path/...", whose parent does not exist yet; for the plain names it
            // finds the folder already there and does nothing.
            std::filesystem::create_directories((folder / node).parent_path());
            // Creates an ordinary file, since making a device node needs privileges. The decision
            // can therefore rest on names, not on the kind of file.
            std::ofstream(folder / node).put('\0');
        }
        EXPECT_EQ(shell::gpu_render_node_present(folder), each.gpu);
    }
}

TEST(OwnEnvironment, TheUsersValueWinsAndOnlyWhatTheClientSetIsKeptFromChildren)
{
    // A user who chose a value (to try the DMA-BUF renderer, say) keeps it,
    // in the client and in the programs it starts for him.
    ::setenv("VELMORA_TEST_CHOSEN_BY_USER", "user", 1);
    ::unsetenv("VELMORA_TEST_LEFT_UNSET");
    // Both variables are offered the same value, so the different outcomes below come only from
    // whether one was already set.
    platform::set_own_environment("VELMORA_TEST_CHOSEN_BY_USER", "client");
    platform::set_own_environment("VELMORA_TEST_LEFT_UNSET", "client");
    EXPECT_STREQ(std::getenv("VELMORA_TEST_CHOSEN_BY_USER"), "user");
    EXPECT_STREQ(std::getenv("VELMORA_TEST_LEFT_UNSET"), "client");
    auto const own = platform::own_environment_names();
    // Only the name the client really set is listed, and once. Listing the user's variable as well
    // would strip his choice from the programs started for him.
    EXPECT_EQ(std::count(own.begin(), own.end(), "VELMORA_TEST_LEFT_UNSET"), 1);
    EXPECT_EQ(std::count(own.begin(), own.end(), "VELMORA_TEST_CHOSEN_BY_USER"), 0);
}

TEST(NavigationPolicy, OnlyThePackedPageLoadsAndLinksGoToTheDesktop)
{
    using shell::Frame, shell::Modifier, shell::NavigationDecision, shell::Request;
    struct Case {
        std::string_view uri;
        Frame frame;
        Request request;
        Modifier modifier;
        NavigationDecision decision;
    };
    // A plain click on an outside link does nothing; Ctrl or Shift, or a request for a new window,
    // hands it to the desktop, provided its scheme is in scope, so "file:" is ignored either way.
    // The app's own address shows in any frame but not in a new window. A blob made by the app's
    // own origin is a download in the main frame only.
    Case const cases[] = {
        { "velmora://app/x", Frame::Main, Request::Navigation, Modifier::None, NavigationDecision::Show },
        { "velmora://app/", Frame::Sub, Request::Navigation, Modifier::None, NavigationDecision::Show },
        { "http://host/", Frame::Main, Request::Navigation, Modifier::None, NavigationDecision::Ignore },
        { "http://host/", Frame::Main, Request::Navigation, Modifier::CtrlOrShift, NavigationDecision::HandToSystem },
        { "mailto:a@b", Frame::Main, Request::Navigation, Modifier::CtrlOrShift, NavigationDecision::HandToSystem },
        { "https://example.org/", Frame::Main, Request::NewWindow, Modifier::None, NavigationDecision::HandToSystem },
        { "tel:123", Frame::Main, Request::NewWindow, Modifier::None, NavigationDecision::HandToSystem },
        { "file:///etc/passwd", Frame::Main, Request::NewWindow, Modifier::None, NavigationDecision::Ignore },
        { "file:///etc/passwd", Frame::Main, Request::Navigation, Modifier::CtrlOrShift, NavigationDecision::Ignore },
        { "velmora://app/x", Frame::Main, Request::NewWindow, Modifier::None, NavigationDecision::Ignore },
        { "https://example.org/", Frame::Sub, Request::Navigation, Modifier::None, NavigationDecision::Ignore },
        { "about:blank", Frame::Sub, Request::Navigation, Modifier::None, NavigationDecision::Ignore },
        { "velmora://other/", Frame::Main, Request::Navigation, Modifier::None, NavigationDecision::Ignore },
        { "blob:velmora://app/6f1c0d0e", Frame::Main, Request::Navigation, Modifier::None, NavigationDecision::Download },
        { "blob:velmora://app/6f1c0d0e", Frame::Sub, Request::Navigation, Modifier::None, NavigationDecision::Ignore },
        { "blob:https://evil.example/1", Frame::Main, Request::Navigation, Modifier::None, NavigationDecision::Ignore },
        { "data:text/html,<script>", Frame::Main, Request::Navigation, Modifier::None, NavigationDecision::Ignore },
    };
    // The same address scope that limits opener.open_url decides which links may go to the
    // desktop, so the two ways out cannot drift apart.
    auto const scope = shell::build_app_config()->capability.opener_url_scope;
    for (auto const& c : cases)
        EXPECT_EQ(shell::decide_navigation({ c.uri, c.frame, c.request, c.modifier }, scope), c.decision) << c.uri;
}

// ---- the bridge's routing

class BridgeRouting : public ::testing::Test {
protected:
    BridgeRouting()
        : m_dialogs(test::DialogAnswers {})
    {
    }

    // Routes one message from `page` and runs the loop until it is answered.
    dispatch::Answer route(std::string const& message, std::string const& page = "velmora://app/", std::string const& label = "main",
        std::optional<std::string_view> attached = std::nullopt)
    {
        // Empty until the router calls back, which may happen during route() or in a later turn of
        // the loop.
        std::optional<dispatch::Answer> answer;
        // Routing starts from inside the loop, so quit() is called while the loop is running even
        // when the answer comes at once. Capturing by reference is sound because run() below keeps
        // this frame alive until then.
        m_main_thread.post([&] {
            m_router.route(label, page, message, [&](dispatch::Answer given) {
                answer = std::move(given);
                m_main_thread.quit();
            }, attached);
        });
        m_main_thread.run();
        return answer.value_or(dispatch::Answer::failed("<no answer>"));
    }

    // The order of these members matters: each is built from ones declared above it, down to the
    // router, which needs the capability, dispatcher and services. Destruction goes the other way,
    // so nothing outlives what it refers to, and the folder on disk goes last.
    test::TempDir m_home;
    platform::MainThread m_main_thread;
    storage::FixedAppDirs m_app_dirs { m_home.path() };
    platform::RecordingLauncher m_launcher;
    test::RecordingDialogs m_dialogs;
    // This text makes every notification fail, which lets a test check that the desktop's error
    // reaches the page word for word.
    test::RecordingNotifier m_notifier { "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no notification service" };
    dispatch::Services m_services { m_app_dirs, m_launcher, std::chrono::system_clock::now };
    dispatch::Dispatcher m_dispatcher { dispatch::client_commands(), m_services, m_main_thread };
    shell::ShellServices m_shell_services { m_launcher, m_dialogs, m_notifier };
    shell::Capability m_capability = main_capability();
    shell::BridgeRouter m_router { m_capability, m_dispatcher, m_shell_services };
};

TEST_F(BridgeRouting, MessagesReachTheDispatcherOrTheServicesOrAreRefused)
{
    struct Case {
        std::string message;
        std::string page;
        dispatch::Answer::Kind kind;
        std::string text;
        std::optional<std::string_view> attached = std::nullopt;
    };
    using Kind = dispatch::Answer::Kind;
    // Surplus arguments are ignored and missing "args" count as empty, but "args" that is an
    // array, a "cmd" that is a number, or a message that is no object is malformed. The page check
    // looks at the origin, so "/patients/4" passes while an empty address does not.
    Case const cases[] = {
        { R"({"cmd":"pdf_export_available","args":{"x":1}})", "velmora://app/", Kind::Ok, "true" },
        { R"({"cmd":"pdf_export_available"})", "velmora://app/patients/4", Kind::Ok, "true" },
        { R"({"cmd":"stat_file_size","args":{}})", "velmora://app/", Kind::Failed, "command stat_file_size: missing required argument `path`" },
        { R"({"cmd":"notification.is_permission_granted","args":{}})", "velmora://app/", Kind::Ok, "true" },
        { R"({"cmd":"notification.notify","args":{"title":"t"}})", "velmora://app/", Kind::Failed,
            "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no notification service" },
        { R"({"cmd":"dialog.open","args":{}})", "velmora://app/", Kind::Ok, "null" },
        { R"({"cmd":"dialog.open","args":{"multiple":"yes"}})", "velmora://app/", Kind::Failed,
            "command dialog.open: multiple: invalid type: string \"yes\", expected a boolean" },
        { R"({"cmd":"opener.open_url","args":{}})", "velmora://app/", Kind::Failed, "command opener.open_url: missing field `url`" },
        { R"({"cmd":"nope","args":{}})", "velmora://app/", Kind::Failed, "unknown command: nope" },
        // Another page in the view (it could only get there past the policy).
        { R"({"cmd":"pdf_export_available","args":{}})", "https://evil.example/", Kind::Failed, "command pdf_export_available is not available to this page" },
        { R"({"cmd":"dialog.open","args":{}})", "", Kind::Failed, "command dialog.open is not available to this page" },
        { R"("just text")", "velmora://app/", Kind::Failed, "malformed message: expected {cmd, args}" },
        { R"({"cmd":"log_frontend","args":[1]})", "velmora://app/", Kind::Failed, "malformed message: expected {cmd, args}" },
        { R"({"cmd":1})", "velmora://app/", Kind::Failed, "malformed message: expected {cmd, args}" },
        // Content beside the message: a client command's own to read, never a service's, and no way past the page check.
        { R"({"cmd":"dialog.open","args":{}})", "velmora://app/", Kind::Failed, "malformed message: expected {cmd, args}", "x" },
        { R"({"cmd":"open_attachment_in_default_app","args":{"args":{"mime":"image/png"}}})", "https://evil.example/", Kind::Failed,
            "command open_attachment_in_default_app is not available to this page", "x" },
    };
    for (auto const& c : cases) {
        auto const answer = route(c.message, c.page, "main", c.attached);
        EXPECT_EQ(answer.kind, c.kind) << c.message;
        EXPECT_EQ(answer.text, c.text) << c.message;
    }
    // Nothing refused reached a dialog or the desktop.
    EXPECT_EQ(m_dialogs.calls().size(), 1u);
    EXPECT_TRUE(m_launcher.targets().empty());
}

TEST(ShellServices, DialogAnswersTakeTheShapesThePageExpects)
{
    struct Case {
        test::DialogAnswers answers;
        std::string command;
        json arguments;
        dispatch::Answer::Kind kind;
        std::string text;
    };
    using Kind = dispatch::Answer::Kind;
    // The shape follows the request, not the number of paths: "multiple" gives an array and
    // otherwise a single path is a bare string. A cancelled dialog is null in both cases and
    // counts as success; only a failure of the dialog itself is an error.
    Case const cases[] = {
        { { .open_paths = { "/a.enex", "/b.enex" } }, "dialog.open", { { "multiple", true } }, Kind::Ok, R"(["/a.enex","/b.enex"])" },
        { { .open_paths = { "/a.enex" } }, "dialog.open", json::object(), Kind::Ok, R"("/a.enex")" },
        { { .open_paths = { "/out" } }, "dialog.open", { { "directory", true }, { "multiple", false } }, Kind::Ok, R"("/out")" },
        { {}, "dialog.open", { { "multiple", true } }, Kind::Ok, "null" },
        { { .save_path = "/x.md" }, "dialog.save", { { "defaultPath", "x.md" } }, Kind::Ok, R"("/x.md")" },
        { {}, "dialog.save", json::object(), Kind::Ok, "null" },
        { { .failure = "no portal" }, "dialog.save", json::object(), Kind::Failed, "no portal" },
    };
    // Fresh recorders for each case, because the prepared answers are fixed when the dialogs
    // object is built.
    for (auto const& c : cases) {
        platform::RecordingLauncher launcher;
        test::RecordingDialogs dialogs(c.answers);
        test::RecordingNotifier notifier;
        shell::ShellServices services(launcher, dialogs, notifier);
        std::optional<dispatch::Answer> answer;
        services.call(c.command, c.arguments, [&](dispatch::Answer given) { answer = std::move(given); });
        // No loop runs here, so the answer must already have been given when call() returns; the
        // recorders reply on the spot.
        ASSERT_TRUE(answer) << c.command;
        EXPECT_EQ(answer->kind, c.kind) << c.command << c.arguments.dump();
        EXPECT_EQ(answer->text, c.text) << c.command << c.arguments.dump();
    }
}

TEST(ShellServices, OptionsReachTheDialogAndTheServicesAreRegisteredInOrder)
{
    platform::RecordingLauncher launcher;
    test::RecordingDialogs dialogs({});
    test::RecordingNotifier notifier;
    shell::ShellServices services(launcher, dialogs, notifier);
    using shell::Service;
    EXPECT_EQ(services.registered(), (std::vector<Service> { Service::Opener, Service::Dialogs, Service::FileSystem, Service::Notifications }));
    // The answer is dropped, as only what reaches the dialog is of interest. Directory is left out
    // to show that it arrives as false.
    services.call("dialog.open",
        { { "multiple", true }, { "filters", { { { "name", "Evernote export" }, { "extensions", { "enex" } } } } }, { "title", "Import" }, { "defaultPath", "/home" } },
        [](dispatch::Answer) {});
    services.call("notification.notify", { { "body", "only a body" } }, [](dispatch::Answer) {});
    // In the recorder's notation flags are 0 or 1 and each filter is written as name, colon,
    // extensions and a closing comma, which explains the comma before "default".
    EXPECT_EQ(dialogs.calls(), std::vector<std::string> { "open multiple=1 directory=0 filters=Evernote export:enex, default=/home title=Import" });
    // The part before the bar is the title: a notification without one is still sent, with an
    // empty title.
    EXPECT_EQ(notifier.calls(), std::vector<std::string> { "|only a body" });
}

} // namespace
} // namespace velmora

/*
 * Tests version ordering, the feed check, the verified install and the restart that follows it. A
 * TLS server on loopback serves the feed and the package, and environment variables point the
 * updater at it and at the test's key, so the server has to be up before an updater is used. A
 * test sets the feed, calls check() and only then installs, since the install takes the release
 * that check() found. The install tests run the updater in this process, while the restart tests
 * run a helper program as a child, because a restart replaces the process that asks for it.
 */
#include "shell/plugins/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "platform/base64.h"
#include "shell/minisign_signer.h"
#include "support/run_program.h"
#include "support/temp_home.h"
#include "support/text_files.h"

namespace sessalink::shell {
namespace {

using ::testing::HasSubstr;

// Numeric parts compare as numbers: 0.1.10 follows 0.1.9 and beta.11 follows beta.2, where text
// order would say the reverse. A pre-release comes before its release, a numeric identifier before
// a word, and a shorter identifier list before a longer one that starts the same. Build metadata
// does not count, and a leading "v" is accepted.
TEST(UpdateVersionTest, OrdersSemanticVersions) {
    struct Case {
        const char* candidate;
        const char* current;
        bool newer;
    };
    for (const Case& c : std::vector<Case>{
             {"0.1.48", "0.1.47", true},
             {"0.2.0", "0.1.47", true},
             {"1.0.0", "0.99.99", true},
             {"0.1.10", "0.1.9", true},
             {"v0.1.48", "0.1.47", true},
             {"0.1.47", "0.1.47", false},
             {"0.1.47+build.7", "0.1.47", false},
             {"0.1.46", "0.1.47", false},
             {"0.1.48-beta.1", "0.1.47", true},
             {"0.1.47-beta.1", "0.1.47", false},
             {"0.1.47", "0.1.47-beta.1", true},
             {"0.1.47-beta.11", "0.1.47-beta.2", true},
             {"0.1.47-beta", "0.1.47-alpha.9", true},
             {"0.1.47-alpha.1", "0.1.47-alpha", true},
             {"0.1.47-alpha", "0.1.47-1", true},
         }) {
        auto newer = is_newer_version(c.candidate, c.current);
        ASSERT_TRUE(newer) << c.candidate << ": " << newer.error();
        EXPECT_EQ(*newer, c.newer) << c.candidate << " after " << c.current;
    }
    // The current version is valid here, so the error must come from the candidate, which the
    // message quotes: "latest" gives "Update feed is invalid: latest is not a version".
    for (const char* invalid : {"", "1.2", "1.2.3.4", "1.x.3", "1.2.3-", "1.2.3-a..b", "latest"}) {
        auto newer = is_newer_version(invalid, "0.1.47");
        ASSERT_FALSE(newer) << invalid;
        EXPECT_EQ(newer.error(), fmt::format("Update feed is invalid: {} is not a version", invalid));
    }
}

constexpr const char* feed_path = "/desktop/linux-x86_64/latest.json";
constexpr const char* package_url = "https://download.sessalink.com/packages/sessalink-desktop";

// The install host on loopback: the feed, and one package with its signature made by a key of the
// test's own, which the updater trusts in place of the manifest's through a test-only variable.
class UpdateHost {
public:
    UpdateHost() {
        const std::string dir = SESSALINK_FIXTURES_DIR "/tls";
        server_ = std::make_unique<httplib::SSLServer>((dir + "/server.pem").c_str(), (dir + "/server.key").c_str());
        // One handler takes every GET, so that paths_ also records requests for paths the server
        // does not offer. It runs on the server's threads, hence the lock.
        server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            paths_.push_back(request.path);
            if (request.path == feed_path) {
                response.status = feed_status_;
                if (feed_status_ == 200) response.set_content(feed_, "application/json");
            } else if (request.path == "/packages/sessalink-desktop") {
                response.set_content(package_, "application/octet-stream");
            } else {
                response.status = 404;
            }
        });
        // The port is known only after the bind, so the host map is written afterwards.
        // listen_after_bind blocks until the server stops and therefore gets a thread of its own.
        const int port = server_->bind_to_any_port("127.0.0.1");
        listener_ = std::thread([this] { server_->listen_after_bind(); });
        while (!server_->is_running()) std::this_thread::yield();
        // The foreign host is mapped to this server too, so a package there could be reached, and
        // a refusal has to come from the scope check and not from a failed lookup.
        const std::string map = fmt::format("download.sessalink.com=127.0.0.1:{0};evil.example=127.0.0.1:{0}", port);
        setenv("SESSALINK_TEST_HOST_MAP", map.c_str(), 1);
        setenv("SESSALINK_TEST_CA_FILE", (dir + "/ca.pem").c_str(), 1);
        setenv("SESSALINK_TEST_UPDATE_PUBKEY", signer_.public_block().c_str(), 1);
    }

    // stop() makes the listening call return, and the join must follow it: destroying a thread
    // that is still joinable ends the program. The variables are process-wide, so they are unset
    // to keep later tests from using this host and key.
    ~UpdateHost() {
        server_->stop();
        listener_.join();
        for (const char* name : {"SESSALINK_TEST_HOST_MAP", "SESSALINK_TEST_CA_FILE", "SESSALINK_TEST_UPDATE_PUBKEY"})
            unsetenv(name);
    }

    // Offers `version` as `served`, signed as `signed_bytes` by `signer` (the trusted key by default).
    void offer(const std::string& version, const std::string& served, const std::string& signed_bytes,
               const MinisignSigner* signer = nullptr, const std::string& url = package_url) {
        // The signature covers signed_bytes while the server sends `served`; passing two different
        // strings is how a test offers a tampered package.
        const std::string signature = (signer ? *signer : signer_).sign(signed_bytes);
        set_feed(nlohmann::ordered_json{{"version", version},
                                        {"notes", "Faster scans"},
                                        {"pub_date", "2026-12-01T10:00:00Z"},
                                        {"url", url},
                                        {"signature", platform::base64_encode(signature)}}
                     .dump());
        // Locked only now, because set_feed takes the same mutex, which is not recursive, and
        // would block if it were already held.
        std::lock_guard lock(mutex_);
        package_ = served;
    }

    void set_feed(std::string feed, int status = 200) {
        std::lock_guard lock(mutex_);
        feed_ = std::move(feed);
        feed_status_ = status;
    }

    // Returns a copy made under the lock, as a server thread may still be adding paths.
    std::vector<std::string> paths() {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    MinisignSigner signer_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread listener_;
    // Guards the feed, its status, the package and the paths, which the test's thread and the
    // server's threads share.
    std::mutex mutex_;
    std::string feed_, package_;
    int feed_status_ = 200;
    std::vector<std::string> paths_;
};

// Throws on failure because ASSERT macros need a function that returns void, and this one
// initialises a fixture member.
Manifest test_manifest() {
    auto manifest = load_embedded_manifest();
    if (!manifest) throw std::runtime_error(manifest.error());
    return *manifest;
}

// The directory order is unspecified, which does not matter to the callers: they expect exactly
// one name, so that a leftover download would show up as a second.
std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The old program gets mode 0750, which a newly written file would not normally have, so
        // the install test can tell that the mode was carried over.
        write_text_file(installed_, "old program");
        ::chmod(installed_.c_str(), 0750);
    }

    // Events are appended and not cleared between calls, so a test that inspects them looks at
    // them after its first install.
    Status install(Updater& updater) {
        return updater.download_and_install([this](const CommandValue& event) { events_.push_back(event); });
    }

    // Declared first, so the server is up and the variables are set before the other members and
    // any updater in a test body, and they outlast them all.
    UpdateHost host_;
    const Manifest manifest_ = test_manifest();
    TempDir folder_;
    const std::filesystem::path installed_ = folder_.path() / "sessalink-desktop";
    std::vector<CommandValue> events_;
};

TEST_F(UpdaterTest, CheckReportsOnlyANewerRelease) {
    struct Case {
        const char* what;
        std::string feed;
        int status;
        std::string reply;  // the release object, "null", or the error
    };
    // Doubled braces are literal ones to fmt. The signature is far too short to be a real one, yet
    // a newer release is still reported: check() leaves verification to the install.
    const auto feed = [](const std::string& version) {
        return fmt::format(R"({{"version":"{}","notes":"n","pub_date":"d","url":"{}","signature":"c2ln"}})", version,
                           package_url);
    };
    const std::string current = manifest_.version;
    // Having nothing to install is a success with a JSON null, whether the feed offers the same
    // version, an older one or answers 204. In a reported release the feed's pub_date becomes
    // "date" and its notes become "body".
    for (const Case& c : std::vector<Case>{
             {"newer", feed("99.0.0"), 200,
              fmt::format(R"({{"currentVersion":"{}","version":"99.0.0","date":"d","body":"n"}})", current)},
             {"same", feed(current), 200, "null"},
             {"older", feed("0.0.1"), 200, "null"},
             {"no content", "", 204, "null"},
             {"missing feed", "", 404,
              "Update feed https://download.sessalink.com/desktop/linux-x86_64/latest.json answered HTTP 404"},
             {"not JSON", "<html>", 200, "Update feed is invalid: not a JSON object"},
             {"no version", R"({"url":"x","signature":"y"})", 200, "Update feed is invalid: no version"},
             {"no package", R"({"version":"99.0.0"})", 200,
              "Update feed is invalid: release 99.0.0 names no package or signature"},
             {"bad version", feed("soon"), 200, "Update feed is invalid: soon is not a version"},
         }) {
        host_.set_feed(c.feed, c.status);
        // A new updater for each case, so that no release found earlier can affect the reply.
        Updater updater(manifest_, installed_);
        auto reply = updater.check();
        EXPECT_EQ(reply ? reply->dump() : reply.error(), c.reply) << c.what;
    }
    // A check fetches nothing but the feed, even when it finds a newer release.
    EXPECT_THAT(host_.paths(), ::testing::Each(std::string(feed_path)));
}

TEST_F(UpdaterTest, AnUnreachableFeedIsToldAsNotChecked) {
    // Nothing listens on port 1: the connection is refused, as on a machine without a route.
    setenv("SESSALINK_TEST_HOST_MAP", "download.sessalink.com=127.0.0.1:1", 1);
    // The map written by host_ has just been replaced, so the updater must be made after that. The
    // destructor of host_ unsets the variable again.
    Updater updater(manifest_, installed_);
    auto reply = updater.check();
    ASSERT_FALSE(reply);
    EXPECT_THAT(reply.error(), ::testing::StartsWith("Could not check for updates: ")) << reply.error();
}

TEST_F(UpdaterTest, InstallsAVerifiedPackageOverTheProgramWithProgress) {
    // 204,817 bytes, enough for several chunks. The odd length means that no even chunk size
    // divides it, so the last chunk is a partial one.
    const std::string package(200 * 1024 + 17, 'p');
    host_.offer("99.0.0", package, package);
    Updater updater(manifest_, installed_);
    ASSERT_TRUE(updater.check());

    auto installed = install(updater);

    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(read_text_file(installed_), package);
    struct stat info {};
    ::stat(installed_.c_str(), &info);
    // The mask drops the file type and keeps the permission bits with the set-id and sticky bits,
    // so an added special bit would fail the test as well.
    EXPECT_EQ(info.st_mode & 07777, 0750u);
    EXPECT_THAT(folder_entries(folder_.path()), ::testing::ElementsAre("sessalink-desktop"));

    // Fatal on failure, because front() and back() below need a non-empty list. The minimum is one
    // Started, one Progress and one Finished event.
    ASSERT_GE(events_.size(), 3u);
    EXPECT_EQ(events_.front().dump(),
              fmt::format(R"({{"event":"Started","data":{{"contentLength":{}}}}})", package.size()));
    EXPECT_EQ(events_.back().dump(), R"({"event":"Finished"})");
    std::size_t received = 0;
    // Skips the first and last event. chunkLength is the size of one chunk and not a running
    // total, so the lengths must add up to the package size.
    for (std::size_t i = 1; i + 1 < events_.size(); ++i) {
        ASSERT_EQ(events_[i]["event"], "Progress") << events_[i].dump();
        received += events_[i]["data"]["chunkLength"].get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());
    EXPECT_GT(events_.size(), 3u) << "a package of several chunks reports more than one step";

    // A successful install uses up the release that was found, so a second one without a new check
    // has nothing to install.
    auto again = install(updater);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "No update available");
}

TEST_F(UpdaterTest, RefusedPackagesLeaveTheProgramUntouched) {
    const std::string package = "#!/bin/sh\necho new\n";
    std::string flipped = package;
    // Turns the "b" of "/bin" into "c" (0x62 to 0x63). The length stays the same, so only the
    // signature can reveal the change.
    flipped[3] ^= 0x01;
    MinisignSigner stranger;
    // With a different key id the refusal names another key, instead of saying that the signature
    // does not match the package.
    stranger.id[0] = 9;
    struct Case {
        const char* what;
        // Deferred until the loop reaches the case, because all offers overwrite the same feed and
        // package on the server.
        std::function<void()> offer;
        std::string error;
    };
    for (const Case& c : std::vector<Case>{
             {"one flipped byte", [&] { host_.offer("99.0.0", flipped, package); },
              "Update signature does not match the package"},
             {"signed by another key", [&] { host_.offer("99.0.0", package, package, &stranger); },
              "Update signature was made with another key"},
             {"package on a host outside the scope",
              [&] {
                  host_.offer("99.0.0", package, package, nullptr, "https://evil.example/packages/sessalink-desktop");
              },
              "Failed to download the update: Fetch refused: https://evil.example/packages/sessalink-desktop is not "
              "in the allowed scope"},
             {"package missing",
              [&] { host_.offer("99.0.0", package, package, nullptr, std::string(package_url) + "-gone"); },
              "Failed to download the update: HTTP 404"},
             {"no newer release", [&] { host_.offer("0.0.1", package, package); }, "No update available"},
         }) {
        c.offer();
        Updater updater(manifest_, installed_);
        // The check succeeds in every case, with a null reply for the older release: signature,
        // scope and download problems come to light only in the install.
        ASSERT_TRUE(updater.check()) << c.what;
        auto installed = install(updater);
        ASSERT_FALSE(installed) << c.what;
        EXPECT_EQ(installed.error(), c.error) << c.what;
        EXPECT_EQ(read_text_file(installed_), "old program") << c.what;
        // A refused package must leave no partial or temporary file beside the program either.
        EXPECT_THAT(folder_entries(folder_.path()), ::testing::ElementsAre("sessalink-desktop")) << c.what;
    }
}

// A copy of a small program that makes the page's calls (check, download and install, restart)
// through the plugin host, so that the copy replaces itself and runs again with its arguments.
class UpdateRestartTest : public ::testing::Test {
protected:
    // The update overwrites this copy, so the built helper stays intact for the next test. Its
    // bytes are kept to show later whether the copy was changed.
    void SetUp() override {
        std::filesystem::copy_file(SESSALINK_UPDATE_HELPER, copy_);
        original_ = read_text_file(copy_);
    }

    // The helper itself does not read the marker path. It is passed so that the installed script
    // receives it as "$1" after the restart. The environment carries the host map, the CA file and
    // the key to the child.
    ProgramRun run_copy() { return run_program({copy_.string(), marker_.string()}, current_environment()); }

    UpdateHost host_;
    TempDir folder_;
    const std::filesystem::path copy_ = folder_.path() / "sessalink-desktop";
    const std::filesystem::path marker_ = folder_.path() / "restarted";
    std::string original_;
};

TEST_F(UpdateRestartTest, InstalledReleaseReplacesTheCopyAndRunsInItsPlace) {
    // The script writes all its arguments to the file named by the first, so the marker proves
    // both that the new program ran and that it got the old arguments.
    const std::string package = "#!/bin/sh\nprintf 'new version, arguments: %s\\n' \"$*\" > \"$1\"\n";
    host_.offer("99.0.0", package, package);

    auto run = run_copy();

    // The helper's own exits all use code 1, so 0 can come only from the script that took its
    // place.
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr(R"(updater|check: {"currentVersion")"));
    EXPECT_THAT(run.output, HasSubstr(R"(updater-download-progress: {"event":"Finished"})"));
    EXPECT_EQ(read_text_file(copy_), package);
    EXPECT_EQ(read_text_file(marker_), fmt::format("new version, arguments: {}\n", marker_.string()));
}

TEST_F(UpdateRestartTest, FlippedByteIsRefusedAndTheCopyStaysAsItWas) {
    const std::string package = "#!/bin/sh\ntouch \"$1\"\n";
    std::string flipped = package;
    // The length is 21, so this changes byte 10, the "t" of "touch", to "u".
    flipped[package.size() / 2] ^= 0x01;
    host_.offer("99.0.0", flipped, package);

    auto run = run_copy();

    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_THAT(run.output,
                HasSubstr("updater|download_and_install failed: Update signature does not match the package"));
    EXPECT_EQ(read_text_file(copy_), original_);
    // The helper stops at the failed install and never asks for the restart, so no program ran
    // that could create the marker.
    EXPECT_FALSE(std::filesystem::exists(marker_));
    EXPECT_THAT(folder_entries(folder_.path()), ::testing::ElementsAre("sessalink-desktop"));
}

}  // namespace
}  // namespace sessalink::shell

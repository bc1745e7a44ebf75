/*
 * Starts a Python script as a child process, learns its port from the first line it prints, and
 * steers it through HTTP requests to its "/__fake/" paths. The public methods build JSON bodies
 * and hand them to control(), which turns a failed exchange into an exception. The child's
 * standard input stays open for the object's lifetime, and closing it is the signal to stop.
 */
#include "support/fake_web_service.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "platform/http_client.h"

extern char** environ;

namespace sessalink::testing {

FakeWebService::FakeWebService() {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child reads its input from the first pipe and prints its port into the second.
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The child must not keep the write end of its own input, or it would never see that input
    // close.
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string script = SESSALINK_SOURCE_DIR "/tests/fakes/web_service.py";
    // The system interpreter starts fastest; a shim found on PATH first can cost seconds.
    std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
    char* argv[] = {python.data(), script.data(), nullptr};
    const int spawned = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // These ends belong to the child. Were the parent to keep the write end of the output pipe,
    // reading the port would hang instead of failing when the child dies before printing.
    close(to_child[0]);
    close(from_child[1]);
    if (spawned != 0) throw std::runtime_error("cannot start python3 for the fake web service");
    stdin_fd_ = to_child[1];

    FILE* out = fdopen(from_child[0], "r");
    int port = 0;
    // This blocks until the child reports its port, so once the constructor returns the address
    // can be used.
    const bool read = out && std::fscanf(out, "PORT %d", &port) == 1;
    if (out) std::fclose(out);
    if (!read) throw std::runtime_error("the fake web service did not start");
    url_ = "http://127.0.0.1:" + std::to_string(port);
}

FakeWebService::~FakeWebService() {
    // Without a child there is nothing to stop, and waitpid with -1 would wait for some other
    // child of the test process.
    if (pid_ <= 0) return;
    close(stdin_fd_);  // the fake stops when its input closes
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + seconds(10);
    int status = 0;
    // Zero means the child is still running. Its process id (now reaped) or an error ends the
    // loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            // A killed child still has to be reaped, or it would stay behind as a zombie.
            waitpid(pid_, &status, 0);
            return;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
}

nlohmann::json FakeWebService::control(std::string_view method, std::string_view path, const nlohmann::json& body) const {
    platform::HttpRequest request{.method = std::string(method), .url = url_ + std::string(path)};
    // Null means no body at all, as requests() passes for its GET. An empty object, as release()
    // passes, is sent as "{}".
    if (!body.is_null()) {
        request.headers = {{"Content-Type", "application/json"}};
        request.body = body.dump();
    }
    auto reply = platform::http_send(request);
    // A request that got no reply and a reply other than 200 both throw, so a test cannot go on
    // with a setting that was not made.
    if (!reply || reply->status != 200)
        throw std::runtime_error("fake web service control failed: " + std::string(path));
    return nlohmann::json::parse(reply->body);
}

void FakeWebService::script(std::string_view path, const std::vector<nlohmann::json>& replies) {
    control("POST", "/__fake/script", {{"path", path}, {"replies", replies}});
}

void FakeWebService::add_known_hash(std::string_view hash) { control("POST", "/__fake/known-hash", {{"hash", hash}}); }

void FakeWebService::sign_in_as(std::string_view key, std::string_view tenant_id, std::string_view tenant_name) {
    control("POST", "/__fake/account", {{"key", key}, {"tenant_id", tenant_id}, {"tenant_name", tenant_name}});
}

void FakeWebService::release() { control("POST", "/__fake/release", nlohmann::json::object()); }

std::vector<nlohmann::json> FakeWebService::requests(std::string_view path) const {
    std::vector<nlohmann::json> recorded;
    // The list is a temporary owned by this loop, so matching entries can be moved out, and they
    // keep their order.
    for (auto& request : control("GET", "/__fake/requests", nullptr))
        if (path.empty() || request["path"] == path) recorded.push_back(std::move(request));
    return recorded;
}

}  // namespace sessalink::testing

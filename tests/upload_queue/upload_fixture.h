#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../database/database_fixture.h"
#include "logs/log_entry.h"
#include "logs/logging.h"
#include "settings/provider_config.h"
#include "support/fake_web_service.h"
#include "upload_queue/processor.h"
#include "upload_queue/queue_manager.h"

namespace sessalink::testing {

// Waits for a condition that other threads bring about; false when it did not come in time.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Periods short enough for tests; the retry delays keep their doubling.
inline UploadTimings fast_timings() {
    UploadTimings timings;
    timings.tick = std::chrono::milliseconds(5);
    timings.poll_period = std::chrono::milliseconds(20);
    timings.retry_unit = std::chrono::milliseconds(20);
    timings.connect_timeout = std::chrono::seconds(5);
    // Generous: a loaded machine can hold a local answer for seconds; only the test of a service
    // that never answers waits the whole of it.
    timings.check_timeout = std::chrono::seconds(5);
    timings.upload_timeout = std::chrono::seconds(5);
    return timings;
}

// A database, a fake web service, an account pointing at it, and sessions whose canonical
// transcripts live in the data folder.
class UploadTest : public DatabaseTest {
protected:
    void TearDown() override {
        if (queue_) queue_->stop_processor();
        DatabaseTest::TearDown();
    }

    SessalinkConfig account() const {
        SessalinkConfig config;
        config.apiKey = "K";
        config.serverUrl = service_.url();
        config.tenantId = "tenant";
        return config;
    }

    void set_sync_mode(const std::string& provider, const std::string& mode) {
        ProviderConfig settings;
        settings.syncMode = mode;
        ASSERT_TRUE(save_provider_config(provider, settings));
    }

    // A finished, unsynced session with its transcript; gives the transcript's path.
    std::filesystem::path add_session(const std::string& id, const std::string& text,
                                      const std::string& provider = "claude-code") {
        const auto folder = home_.data_dir() / "sessions" / provider / "proj";
        std::filesystem::create_directories(folder);
        auto file = folder / (id + ".jsonl");
        std::ofstream(file, std::ios::binary) << text;
        sql("INSERT INTO agent_sessions (id, provider, project_name, session_id, file_name, file_path, file_size, "
            "session_start_time, session_end_time, core_metrics_status, created_at, uploaded_at, processing_status, "
            "assessment_status) VALUES (?, ?, 'proj', ?, ?, ?, ?, 1700000000000, 1700000060123, 'completed', ?, 5, "
            "'completed', 'pending')",
            {"row-" + id, provider, id, id + ".jsonl", file.string(), text.size(), ++created_});
        return file;
    }

    nlohmann::json row(const std::string& session_id) {
        auto rows = sql("SELECT synced_to_server, sync_failed_reason FROM agent_sessions WHERE session_id = ?",
                        {session_id});
        return rows.empty() ? nlohmann::json() : rows.front();
    }

    void start_queue(UploadTimings timings = fast_timings()) {
        queue_ = create_upload_queue(timings);
        queue_->set_config(account());
        queue_->set_app_handle(handle_);
        ASSERT_TRUE(start_upload_queue(queue_));
    }

    std::vector<std::string> log_messages() {
        std::vector<std::string> messages;
        auto entries = read_provider_logs("upload-queue");
        if (!entries) return messages;
        for (auto it = entries->rbegin(); it != entries->rend(); ++it)
            messages.push_back(it->level + " " + it->message);
        return messages;
    }

    bool logged(const std::string& line) {
        auto messages = log_messages();
        return std::find(messages.begin(), messages.end(), line) != messages.end();
    }

    FakeWebService service_;
    UploadQueuePtr queue_;
    int created_ = 0;
};

}  // namespace sessalink::testing

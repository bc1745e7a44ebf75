#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "database/connection.h"
#include "database/raw_sql.h"
#include "support/temp_home.h"

namespace sessalink::testing {

// The error text of a result, empty on success.
template <typename R>
std::string error_text(const R& result) {
    return result ? std::string() : result.error();
}

// Records every event instead of sending it to a page.
class RecordingAppHandle : public AppHandle {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, nlohmann::json>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::string> names() {
        std::vector<std::string> result;
        for (auto& [name, payload] : events()) result.push_back(name);
        return result;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

// A fresh data home with the database opened and migrated, and a recording application handle.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(database::init_database().has_value());
        database::set_app_handle(handle_);
    }
    void TearDown() override {
        database::set_app_handle(nullptr);
        database::close_database();
    }

    // Runs SQL that the test itself relies on; fails the test on an error.
    std::vector<nlohmann::json> sql(std::string_view text, const std::vector<nlohmann::json>& params = {}) {
        auto rows = database::run_sql(text, params);
        EXPECT_TRUE(rows.has_value()) << rows.error();
        return rows.value_or(std::vector<nlohmann::json>{});
    }

    TempHome home_;
    std::shared_ptr<RecordingAppHandle> handle_ = std::make_shared<RecordingAppHandle>();
};

}  // namespace sessalink::testing

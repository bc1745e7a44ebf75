#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "logs/log_filter.h"

namespace sessalink {

// Application-log records kept to be written later, in the order they were made.
class HeldAppLogRecords {
public:
    // `target` is a logger's, which outlives the record.
    void add(LogLevel level, std::string_view target, std::string body);
    // Writes them (from any thread); afterwards there are none.
    void write();

private:
    struct Record {
        LogLevel level;
        std::string_view target;
        std::string body;
    };
    std::vector<Record> records_;
};

// While one lives, the records its thread makes through a Logger go into the held records instead
// of out, so that work spread over threads can write them in its own order.
class HoldAppLogRecords {
public:
    explicit HoldAppLogRecords(HeldAppLogRecords& into);
    ~HoldAppLogRecords();
    HoldAppLogRecords(const HoldAppLogRecords&) = delete;
    HoldAppLogRecords& operator=(const HoldAppLogRecords&) = delete;

private:
    HeldAppLogRecords* previous_;
};

}  // namespace sessalink

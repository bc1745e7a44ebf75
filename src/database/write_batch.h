#pragma once

#include "platform/result.h"

namespace sessalink::database {

// Holds one transaction open across many separately locked writes, so a long run of saves
// commits once instead of once per statement. Writes other threads make meanwhile join it,
// and their own transactions become savepoints of it. Rolls back unless committed; when a
// transaction is already open, the batch joins that one and leaves ending it to its owner.
class WriteBatch {
public:
    static WriteBatch begin();
    WriteBatch(WriteBatch&& other) noexcept : open_(other.open_) { other.open_ = false; }
    WriteBatch& operator=(WriteBatch&&) = delete;
    ~WriteBatch();
    Status commit();

private:
    explicit WriteBatch(bool open) : open_(open) {}
    bool open_;
};

}  // namespace sessalink::database

#pragma once

#include <optional>

#include "database/connection.h"
#include "database/sqlite.h"
#include "platform/result.h"

namespace sessalink::database {

// One transaction for a run of saves that a single thread makes back to back: the batch holds the
// connection lock from its start to its end, so no other caller's write can fall into it, and the
// events of its saves go out only once it has committed. Rolls back unless committed. Keep a batch
// short: every other query waits for it. When no connection is open or another transaction is
// already open, the batch holds nothing and every save commits on its own.
class WriteBatch {
public:
    WriteBatch();
    ~WriteBatch();
    WriteBatch(const WriteBatch&) = delete;
    WriteBatch& operator=(const WriteBatch&) = delete;
    Status commit();

private:
    void end();

    std::optional<ConnectionLock> lock_;
    std::optional<Transaction> transaction_;
    HeldEvents held_;
    std::optional<BatchScope> scope_;
};

}  // namespace sessalink::database

#pragma once

#include "database/sqlite.h"
#include "platform/result.h"

namespace sessalink::database {

// Gives the connection TEMP triggers that refuse an INSERT or UPDATE of projects, agent_sessions
// and session_assessments leaving a value of a storage class the application's own reads reject
// (a NULL project id, a text `created_at`): one such row would fail those reads for good.
Status add_page_write_checks(Connection& connection);

}  // namespace sessalink::database

#pragma once

struct sqlite3;

namespace sessalink::database {

// Replaces the engine's instr() and replace() on this connection by versions that find a
// needle in time linear in the text and the needle: the engine's compare the needle at every
// position, which for a long needle runs for minutes inside one step, where no time limit can stop
// a statement.
void use_linear_text_search(sqlite3* db);

}  // namespace sessalink::database

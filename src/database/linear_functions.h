#pragma once

struct sqlite3;

namespace sessalink::database {

// Replaces the engine's instr() and replace() on this connection by versions that find a
// needle in time linear in the text and the needle: the engine's compare the needle at every
// position, which for a long needle runs for minutes inside one step, where no time limit can stop
// a statement. LIKE, GLOB and the trims with a set, whose time grows with the text times the
// pattern or the set, are replaced by versions that ask the thread's stop check as they go.
void use_linear_text_search(sqlite3* db);

// While one lives, the long searches on this thread ask `check(context)` now and then and end as
// interrupted once it answers non-zero, as a progress handler would between steps.
class SearchStopCheck {
public:
    SearchStopCheck(int (*check)(void*), void* context);
    ~SearchStopCheck();
    SearchStopCheck(const SearchStopCheck&) = delete;
    SearchStopCheck& operator=(const SearchStopCheck&) = delete;

    bool should_stop() const { return should_stop_(context_) != 0; }

private:
    int (*should_stop_)(void*);
    void* context_;
    const SearchStopCheck* previous_;
};

}  // namespace sessalink::database

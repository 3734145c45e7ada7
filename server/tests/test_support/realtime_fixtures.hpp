#pragma once
// Helpers shared by the realtime and chat tests: a fake connection queue that
// records what it is given, and users under fixed ids (which the expected
// message texts name). State and sessions come from test_support/fixture.hpp.

#include "core/time_format.hpp"
#include "db/database.hpp"
#include "realtime/connection_queue.hpp"
#include "test_support/db_helpers.hpp"
#include "test_support/fixture.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test::realtime {

using test::must;

// Who received which text, across several fake queues, in delivery order.
struct Journal {
    std::vector<std::pair<std::string, std::string>> deliveries; // (queue label, text)
};

class FakeQueue final : public ConnectionQueue {
public:
    explicit FakeQueue(std::string label = {}, Journal* journal = nullptr)
        : m_label(std::move(label))
        , m_journal(journal)
    {
    }

    bool push(SharedText text) override
    {
        if (!accepting)
            return false;
        texts.push_back(*text);
        if (m_journal)
            m_journal->deliveries.emplace_back(m_label, *text);
        return true;
    }
    void close_normally() override { ++close_requests; }

    // Everything received so far, and forgets it.
    std::vector<std::string> take()
    {
        return std::exchange(texts, {});
    }

    std::vector<std::string> texts;
    bool accepting = true; // false: behaves like a queue whose writer has ended
    int close_requests = 0;

private:
    std::string m_label;
    Journal* m_journal;
};

struct ChatUser {
    std::string id;
    std::string display_name;
};

// A doctor under the given id; test::Seed numbers its users itself.
inline void add_user(DbConnection& db, ChatUser const& user)
{
    must(db.execute("INSERT INTO users (id, email, display_name, role, password_hash) VALUES (?1, ?2, ?3, 'doctor', 'not-a-hash')",
        user.id, user.id + "@clinic.test", user.display_name));
}

// The sent_at text of a moment `age` before now.
inline std::string sent_at_ago(std::chrono::system_clock::duration age)
{
    return format_rfc3339(std::chrono::system_clock::now() - age);
}

} // namespace velmora::test::realtime

/*
 * Builds the parts of the state whose types the header only forward-declares, since make_shared
 * needs them complete, and gives the hub out as a Notifier.
 */
#include "app_state.hpp"

#include "jobs/import_jobs.hpp"
#include "kept_reads.hpp"
#include "realtime/hub.hpp"

namespace velmora {

namespace {

// For states built without a hub (tests of single handlers): nobody is connected.
class NobodyConnected final : public Notifier {
public:
    void sessions_ended(std::vector<std::string> const&) override { }
    void note_updated(std::vector<std::string> const&, NoteUpdate const&) override { }
    void notebook_created(std::vector<std::string> const&, NotebookCreated const&) override { }
    void shared(std::string const&, std::string const&, std::string const&) override { }
};

} // namespace

std::shared_ptr<jobs::ImportJobs> new_import_jobs()
{
    return std::make_shared<jobs::ImportJobs>();
}

std::shared_ptr<KeptReads> new_kept_reads()
{
    return std::make_shared<KeptReads>();
}

Notifier& AppState::notifier() const
{
    // One instance serves every hubless state and lives until the program ends, so the returned
    // reference cannot dangle; it holds no data to mix up.
    static NobodyConnected nobody;
    if (!hub)
        return nobody;
    return *hub;
}

} // namespace velmora

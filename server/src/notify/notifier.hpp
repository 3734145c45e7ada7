#pragma once
// What the lower layers (auth, store, later jobs) tell connected clients,
// without knowing how: the realtime hub implements this. Callers publish only
// after every database lock is released, from the effects their store step
// returned, so the database lock and the hub's lock are never held together.

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

// A note's new state as its watchers are told it.
struct NoteUpdate {
    std::string by_user_id;
    std::string by_display_name;
    std::string note_id;
    std::string title;
    std::string updated_at;
};

// A docket that has just been made, as the users who may see it are told.
struct NotebookCreated {
    std::string by_user_id;
    std::string by_display_name;
    std::int64_t notebook_id = 0;
};

class Notifier {
public:
    virtual ~Notifier() = default;

    // The sessions with these stored keys have ended: close their connections.
    virtual void sessions_ended(std::vector<std::string> const& session_keys) = 0;
    // Every session has ended at once (a restore replaced the clinic): close every connection.
    virtual void all_sessions_ended() { }
    // A note changed: a note.updated notice to every live connection of each
    // user of `audience` (the note's readers, as the write step found them).
    virtual void note_updated(std::vector<std::string> const& audience, NoteUpdate const& update) = 0;
    // A docket was made: a notebook.created notice to every live connection
    // of each user of `audience` (those who may see it, as a read found them).
    virtual void notebook_created(std::vector<std::string> const& audience, NotebookCreated const& created) = 0;
    // A share notice has been stored: its finished chat.msg text goes to the
    // grantee and, when another user, to the granter.
    virtual void shared(std::string const& granter_id, std::string const& grantee_id, std::string const& message_text) = 0;
};

} // namespace velmora

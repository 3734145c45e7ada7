#pragma once
// POST /admin/restore's work after its checks: the upload read to a spool in
// the data directory (on the blocking pool), the write gate closed, the
// backup decrypted to an archive beside it and restored (restore.hpp). Every
// work file is removed on every return; see restore.hpp for their names.

#include "app_state.hpp"
#include "backup/backup_format.hpp"
#include "core/api_messages.hpp"
#include "core/result.hpp"
#include "http/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <string>
#include <string_view>

namespace velmora {

// The reply of a finished restore: what the backup held, and that the server
// must be restarted. Keys in alphabetical order.
struct RestoreOutcome {
    BackupManifest manifest;

    struct Counts {
        BackupManifest const& manifest;

        template<class Visit>
        void visit_fields(Visit&& field) const
        {
            field("attachment_count", manifest.attachment_count);
            field("created_at", manifest.created_at);
            field("note_count", manifest.note_count);
            field("notebook_count", manifest.notebook_count);
            field("source_server_version", manifest.source_server_version);
            field("user_count", manifest.user_count);
        }
    };

    template<class Visit>
    void visit_fields(Visit&& field) const
    {
        field("note", reply_text::RestoreDone);
        field("ok", true);
        field("restored", Counts { manifest });
    }
};

// Reads the form (multipart fields `file` and `password`; `boundary` from
// its content type), then restores the backup for `caller_id`, who must be
// the server's only user. Errors: the form's ("read file: …", "read pw: …",
// "multipart: …"), a missing field, "an import is running" (409), the
// backup's and the restore's own, and "restore task: …" when the task died.
boost::asio::awaitable<Result<RestoreOutcome>> restore_from_upload(AppState const& state, Request& request, std::string_view boundary,
    std::string caller_id);

} // namespace velmora

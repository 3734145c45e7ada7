#include "enex_import/import_task.hpp"

#include "blob/file_sync.hpp"
#include "core/api_messages.hpp"
#include "db/data_dir.hpp"
#include "enex_import/attachment_spool.hpp"
#include "enex_import/note_import.hpp"
#include "jobs/import_jobs.hpp"
#include "logging.hpp"
#include "patient_master/master_note.hpp"
#include "store/enex_import.hpp"
#include "velmora/common/unicode.hpp"
#include "velmora/enex/patient.hpp"
#include "velmora/enex/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmora::enex_import {

namespace {

constexpr std::string_view default_target_name = "Imported ENEX";
// Progress is reported every this many notes, and at the end of each pass.
constexpr std::uint64_t pass1_report_every = 100;
constexpr std::uint64_t pass2_report_every = 50;
// The job changes at least about once a second, also when notes come slowly
// or the run is past its counted work (masters, the final flush): a quiet
// job looks like a dead one to whoever polls it. The margin below a second
// covers the wait between two looks during the flush.
constexpr std::chrono::milliseconds longest_quiet_spell { 750 };
constexpr std::chrono::milliseconds flush_look_interval { 100 };
// Imported notes are committed in groups: one transaction and one flush of
// the file system for this many notes, or for what came in this long, or
// once the group holds this many attachments or bytes (bodies and
// attachments): a group's transaction holds the writer, and placing and
// recording each attachment costs more than a note's own rows, so a few
// notes full of attachments end a group as a hundred plain ones do.
constexpr std::size_t group_notes = 100;
constexpr std::chrono::milliseconds group_time { 250 };
constexpr std::size_t group_attachments = 1000;
constexpr std::uint64_t group_bytes = 64ull << 20;


// A table keyed by canonical patient key that keeps the order keys first
// appeared in the file, so docket creation (and so which of two same-named
// patients gets " (2)") follows the file.
template<class Value>
class KeyedInOrder {
public:
    Value& operator[](std::string const& key)
    {
        auto [found, inserted] = m_index.try_emplace(key, m_entries.size());
        if (inserted)
            m_entries.emplace_back(key, Value {});
        return m_entries[found->second].second;
    }
    Value const* find(std::string const& key) const
    {
        auto found = m_index.find(key);
        return found == m_index.end() ? nullptr : &m_entries[found->second].second;
    }
    auto begin() const { return m_entries.begin(); }
    auto end() const { return m_entries.end(); }
    std::size_t size() const { return m_entries.size(); }
    bool empty() const { return m_entries.empty(); }

private:
    std::unordered_map<std::string, std::size_t> m_index;
    std::vector<std::pair<std::string, Value>> m_entries;
};

// The last path component (split at both kinds of slash) less its
// extension; a name whose only dot leads it stays whole.
std::string_view file_stem(std::string_view file_name)
{
    auto slash = file_name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        file_name.remove_prefix(slash + 1);
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return file_name;
    return file_name.substr(0, dot);
}

enum class Route { Template, Other, Patient };

class ImportRun {
public:
    ImportRun(AppState const& state, EnexImportRequest const& request)
        : m_state(state)
        , m_request(request)
        , m_progress(state.import_jobs.get(), request.job_id)
        , m_templates_upload(enex::is_template_notebook_name(request.file_name))
    {
    }

    Result<UploadEnexResponse> run();

    // Reports the last progress again when it is older than the quiet
    // spell; no counter moves.
    void keep_alive()
    {
        if (overdue())
            report(m_last_phase);
    }

private:
    template<class Step>
    auto with_db(Step&& step)
    {
        auto db = m_state.db->lock();
        return step(*db);
    }

    Result<void> read_pass(int pass);
    // A break in the XML: the pass ends there; the entry is titled
    // "(pass N parse)", the job's text is "pass N parse: …".
    void parse_error(int pass, std::string message, std::vector<UploadEnexErrorEntry>& entries);
    void pass1_on_note(enex::EnexHeadItem item);
    void pass2_on_note(enex::EnexNoteItem item);
    // A note pass 2 could not read: an error entry under the title pass 1
    // read for it, when it read one.
    void lost_note(std::size_t ordinal, std::string message);
    void store_note(enex::EnexNote const& note, std::vector<SpooledResource> spooled, std::int64_t notebook_id,
        Route route, bool is_template, std::optional<enex::PatientTitle> const& patient);
    void refuse_note(UploadEnexErrorEntry entry, std::optional<std::string> progress_error = std::nullopt);
    Result<std::int64_t> create_notebook(std::string const& wanted, bool is_patient);
    Result<void> settle_masters();

    bool overdue() const { return std::chrono::steady_clock::now() - m_last_report >= longest_quiet_spell; }
    void report(jobs::ImportPhase phase)
    {
        m_last_phase = phase;
        m_last_report = std::chrono::steady_clock::now();
        m_progress.phase(std::move(phase));
    }

    AppState const& m_state;
    EnexImportRequest const& m_request;
    jobs::JobProgress m_progress;
    bool const m_templates_upload;

    std::uint64_t m_notes_seen = 0;
    bool m_needs_catch_all = false;
    KeyedInOrder<std::vector<enex::PatientTitle>> m_patients;
    std::vector<UploadEnexErrorEntry> m_pass1_entries;
    // Per note in file order, its title as pass 1 read it, or nothing for a
    // note pass 1 lost.
    std::vector<std::optional<std::string>> m_pass1_titles;
    // Pass 1 ended at a break outside every note (its entry says so).
    bool m_pass1_broke_off = false;
    std::size_t m_pass2_items = 0; // notes delivered or lost by pass 2
    AttachmentSpool* m_spool = nullptr;
    std::vector<UploadEnexErrorEntry> m_pass2_entries;

    KeyedInOrder<std::int64_t> m_notebooks;
    std::optional<std::int64_t> m_catch_all;
    std::vector<UploadEnexNotebookSummary> m_summaries;
    std::unordered_map<std::int64_t, std::size_t> m_summary_of;
    std::unordered_map<std::string, std::string> m_master_candidates;

    std::uint64_t m_processed = 0;
    UploadEnexResponse m_result;

    // Notes of pass 2 waiting for their group's commit, with the notes
    // refused before it in between, so results keep the file's order.
    struct Waiting {
        std::optional<std::size_t> note; // index into m_group_notes
        std::optional<UploadEnexErrorEntry> refused;
        std::optional<std::string> progress_error;
        std::string title;
        std::int64_t notebook_id = 0;
        Route route = Route::Other;
        std::optional<enex::PatientTitle> patient;
    };
    std::vector<Waiting> m_waiting;
    std::vector<store::ImportedNote> m_group_notes;
    std::chrono::steady_clock::time_point m_group_started;
    std::size_t m_group_attachments = 0;
    std::uint64_t m_group_bytes = 0;

    // The group being flushed and committed while the next one is read and
    // prepared: at most one, so groups commit in file order and a group's
    // files are flushed before its own rows commit, as without the overlap.
    struct InFlight {
        std::vector<Waiting> waiting;
        std::vector<store::ImportedNote> notes;
        std::future<std::vector<Result<std::size_t>>> stored;
    };
    std::unique_ptr<InFlight> m_in_flight;
    // Hands the waiting group to the storing thread, after the one before it
    // has been stored and settled.
    void submit_group();
    // Waits for the group in flight and settles its notes.
    void settle_in_flight();
    // Every note read so far stored and settled, in file order.
    void drain_groups();
    void settle(std::vector<Waiting>& waiting, std::vector<store::ImportedNote> const& notes, std::vector<Result<std::size_t>>& stored);

    jobs::ImportPhase m_last_phase = jobs::ImportPhase::pass1(0);
    std::chrono::steady_clock::time_point m_last_report = std::chrono::steady_clock::now();
};

Result<void> ImportRun::read_pass(int pass)
{
    auto source = enex::FileSource::open(m_request.path);
    if (!source)
        return api_message::ImportOpenFile(m_request.path.string(), pass, source.error().message());
    if (pass == 1) {
        enex::enex_pass1(*source, [this](enex::EnexHeadItem item) { pass1_on_note(std::move(item)); });
        return {};
    }
    AttachmentSpool spool(media_dir(m_state.config->data_dir), [this] { keep_alive(); });
    m_spool = &spool;
    enex::enex_pass2(*source, [this](enex::EnexNoteItem item) { pass2_on_note(std::move(item)); }, &spool);
    m_spool = nullptr;
    return {};
}

void ImportRun::parse_error(int pass, std::string message, std::vector<UploadEnexErrorEntry>& entries)
{
    m_progress.error(fmt::format("pass {} parse: {}", pass, message));
    entries.push_back({ fmt::format("(pass {} parse)", pass), std::move(message), fmt::format("pass{}", pass) });
}

void ImportRun::pass1_on_note(enex::EnexHeadItem item)
{
    if (!item) {
        if (item.error().in_note)
            m_pass1_titles.emplace_back();
        else
            m_pass1_broke_off = true;
        return parse_error(1, item.error().text(), m_pass1_entries);
    }
    ++m_notes_seen;
    m_pass1_titles.emplace_back(item->title);
    auto const& title = item->title;
    auto patient = m_templates_upload || enex::is_template_title(title) ? std::nullopt : enex::classify_title(title);
    if (!patient)
        m_needs_catch_all = true;
    else
        m_patients[patient->canonical_key].push_back(std::move(*patient));
    if (m_notes_seen % pass1_report_every == 0 || overdue())
        report(jobs::ImportPhase::pass1(m_notes_seen));
}

void ImportRun::pass2_on_note(enex::EnexNoteItem item)
{
    // Both readers recover from a broken note at the same places, so the
    // k-th item of this pass is the k-th of the first.
    std::size_t const ordinal = m_pass2_items;
    if (!item) {
        if (!item.error().in_note) {
            // The notes read before the break come first in the results.
            drain_groups();
            // The same break pass 1 met at the same place: it has its entry.
            if (m_pass1_broke_off && ordinal == m_pass1_titles.size())
                return;
            return parse_error(2, item.error().text(), m_pass2_entries);
        }
        ++m_pass2_items;
        return lost_note(ordinal, item.error().text());
    }
    ++m_pass2_items;
    ++m_processed;
    auto const skipped = m_spool->skipped();
    auto spooled = m_spool->take_note();
    auto const& note = *item;
    if (skipped > 0) {
        // The note is stored with the attachments it may keep; the report
        // says what it lost, before the note's own outcome.
        auto message = api_message::ImportAttachmentsSkipped(skipped, max_note_attachments).detail();
        auto progress_error = fmt::format("note '{}': {}", note.title, message);
        refuse_note({ note.title, std::move(message), "pass2-attachments" }, std::move(progress_error));
    }
    std::optional<enex::PatientTitle> patient;
    Route route = Route::Other;
    bool is_template = false;
    std::optional<std::int64_t> notebook;
    if (m_templates_upload || enex::is_template_title(note.title)) {
        route = Route::Template;
        is_template = true;
        notebook = m_catch_all;
    } else if (patient = enex::classify_title(note.title); !patient) {
        notebook = m_catch_all;
    } else if (auto const* found = m_notebooks.find(patient->canonical_key)) {
        route = Route::Patient;
        notebook = *found;
    } else if (m_catch_all) {
        route = Route::Patient;
        notebook = m_catch_all;
    } else {
        refuse_note({ note.title, api_message::ImportNoPatientNotebook(patient->canonical_key).detail(), "pass2-routing" });
        return;
    }
    // Only a reader that reads a title differently in the two passes gets a
    // note here with no catch-all docket planned; it is skipped like a
    // note without its patient's docket.
    if (!notebook) {
        refuse_note({ note.title, api_message::ImportNoCatchAll().detail(), "pass2-routing" });
        return;
    }
    store_note(note, std::move(spooled), *notebook, route, is_template, patient);
    if (m_processed % pass2_report_every == 0 || overdue())
        report(jobs::ImportPhase::pass2(m_processed, m_notes_seen));
}

void ImportRun::refuse_note(UploadEnexErrorEntry entry, std::optional<std::string> progress_error)
{
    m_waiting.push_back({ .refused = std::move(entry), .progress_error = std::move(progress_error) });
}

void ImportRun::lost_note(std::size_t ordinal, std::string message)
{
    std::optional<std::string> const* title = ordinal < m_pass1_titles.size() ? &m_pass1_titles[ordinal] : nullptr;
    // Pass 1 lost this note too and has its entry: one broken note, one
    // entry, one failure.
    if (title && !*title)
        return;
    if (!title) {
        drain_groups();
        return parse_error(2, std::move(message), m_pass2_entries);
    }
    // Pass 1 counted the note: it is done with, lost.
    ++m_processed;
    auto progress_error = fmt::format("note '{}': {}", **title, message);
    m_waiting.push_back({ .refused = UploadEnexErrorEntry { **title, std::move(message), "pass2" }, .progress_error = std::move(progress_error) });
    if (m_processed % pass2_report_every == 0 || overdue())
        report(jobs::ImportPhase::pass2(m_processed, m_notes_seen));
}

void ImportRun::store_note(enex::EnexNote const& note, std::vector<SpooledResource> spooled, std::int64_t notebook_id,
    Route route, bool is_template, std::optional<enex::PatientTitle> const& patient)
{
    auto prepared = prepare_enex_note(m_state, note, std::move(spooled), notebook_id, m_request.actor_user_id, is_template);
    if (!prepared) {
        auto message = prepared.error().message();
        auto progress_error = fmt::format("note '{}': {}", note.title, message);
        refuse_note({ note.title, std::move(message), "pass2-insert" }, std::move(progress_error));
    } else {
        if (m_group_notes.empty())
            m_group_started = std::chrono::steady_clock::now();
        m_waiting.push_back({ .note = m_group_notes.size(), .title = note.title, .notebook_id = notebook_id, .route = route,
            .patient = patient });
        m_group_attachments += prepared->attachments.size();
        m_group_bytes += prepared->row.body.size();
        for (auto const& attachment : prepared->attachments)
            m_group_bytes += attachment.upload.size();
        m_group_notes.push_back(std::move(*prepared));
    }
    if (m_group_notes.size() >= group_notes || m_group_attachments >= group_attachments || m_group_bytes >= group_bytes
        || (!m_group_notes.empty() && std::chrono::steady_clock::now() - m_group_started >= group_time))
        submit_group();
}

void ImportRun::submit_group()
{
    settle_in_flight();
    if (m_group_notes.empty()) {
        // Only refusals: nothing to store, settled at once in their order.
        std::vector<Result<std::size_t>> none;
        settle(m_waiting, m_group_notes, none);
        m_waiting.clear();
        return;
    }
    auto group = std::make_unique<InFlight>();
    group->waiting = std::exchange(m_waiting, {});
    group->notes = std::exchange(m_group_notes, {});
    m_group_attachments = 0;
    m_group_bytes = 0;
    // The storing thread has the group's notes to itself until it is done;
    // this thread goes on reading and preparing the next group meanwhile.
    group->stored = std::async(std::launch::async, [&state = m_state, notes = &group->notes] {
        auto stored = store_enex_group(state, *notes);
        // Between two groups, with the database lock let go: a long import
        // would otherwise grow the WAL without bound.
        state.db->keep_wal_bounded();
        return stored;
    });
    m_in_flight = std::move(group);
}

void ImportRun::settle_in_flight()
{
    if (!m_in_flight)
        return;
    auto group = std::move(m_in_flight);
    // A flush can take seconds: the job keeps showing it is alive.
    while (group->stored.wait_for(flush_look_interval) != std::future_status::ready)
        keep_alive();
    auto stored = group->stored.get();
    settle(group->waiting, group->notes, stored);
}

void ImportRun::drain_groups()
{
    submit_group();
    settle_in_flight();
}

void ImportRun::settle(std::vector<Waiting>& waiting_notes, std::vector<store::ImportedNote> const& notes,
    std::vector<Result<std::size_t>>& stored)
{
    for (auto& waiting : waiting_notes) {
        if (waiting.refused) {
            if (waiting.progress_error)
                m_progress.error(std::move(*waiting.progress_error));
            m_pass2_entries.push_back(std::move(*waiting.refused));
            continue;
        }
        auto& result = stored[*waiting.note];
        if (!result) {
            auto message = result.error().message();
            m_progress.error(fmt::format("note '{}': {}", waiting.title, message));
            m_pass2_entries.push_back({ waiting.title, std::move(message), "pass2-insert" });
            continue;
        }
        ++m_result.notes_imported;
        m_result.attachments_imported += *result;
        if (waiting.route == Route::Template)
            ++m_result.templates_imported;
        if (waiting.route == Route::Patient) {
            ++m_result.patient_notes_routed;
            // The first master-like note of a patient in file order becomes
            // the docket's master note.
            if (!waiting.patient->is_visit)
                m_master_candidates.try_emplace(waiting.patient->canonical_key, notes[*waiting.note].row.id);
        }
        if (auto summary = m_summary_of.find(waiting.notebook_id); summary != m_summary_of.end())
            ++m_summaries[summary->second].notes;
    }
}

Result<std::int64_t> ImportRun::create_notebook(std::string const& wanted, bool is_patient)
{
    auto const& actor = m_request.actor_user_id;
    auto id = TRY(with_db([&](DbConnection& db) { return store::create_unique_notebook(db, wanted, actor); }));
    auto name = TRY(with_db([&](DbConnection& db) { return store::load_notebook_name(db, id); }));
    m_summary_of.emplace(id, m_summaries.size());
    m_summaries.push_back({ id, std::move(name), 0, is_patient });
    return id;
}

Result<void> ImportRun::settle_masters()
{
    auto const& actor = m_request.actor_user_id;
    for (auto const& [key, notebook_id] : m_notebooks) {
        keep_alive();
        if (auto candidate = m_master_candidates.find(key); candidate != m_master_candidates.end()) {
            TRY(with_db([&](DbConnection& db) { return store::set_docket_master(db, candidate->second, key, notebook_id); }));
            continue;
        }
        auto name = TRY(with_db([&, id = notebook_id](DbConnection& db) { return store::load_notebook_name(db, id); }));
        TRY(patient_master::create_master_note_blocking(m_state, notebook_id, name, key, actor));
        ++m_result.masters_generated;
    }
    return {};
}

Result<UploadEnexResponse> ImportRun::run()
{
    auto const& data_dir = m_state.config->data_dir;
    for (auto const& folder : { media_dir(data_dir), notes_dir(data_dir) }) {
        std::error_code error;
        std::filesystem::create_directories(folder, error);
        if (error)
            return ApiError::Io(error.message());
    }

    report(jobs::ImportPhase::pass1(0));
    TRY(read_pass(1));
    report(jobs::ImportPhase::pass1(m_notes_seen));
    if (m_notes_seen == 0)
        return api_message::ImportNoNotes();
    log::info(log_target, "pass 1 (titles) complete",
        { log::display("notes", std::to_string(m_notes_seen)), log::display("patients", std::to_string(m_patients.size())),
            log::display("needs_catchall", m_needs_catch_all ? "true" : "false"),
            log::display("parse_errors", std::to_string(m_pass1_entries.size())) });

    for (auto const& [key, records] : m_patients) {
        auto id = TRY(create_notebook(enex::docket_display_name(records), true));
        m_notebooks[key] = id;
    }
    if (m_needs_catch_all)
        m_catch_all = TRY(create_notebook(import_target_name(m_request.notebook_name, m_request.file_name), false));

    std::optional<std::int64_t> primary = m_catch_all;
    if (!primary && !m_notebooks.empty())
        primary = m_notebooks.begin()->second;
    if (!primary)
        return api_message::ImportNoNotes();
    m_result.notebook_id = *primary;
    m_result.notebook_name = TRY(with_db([&](DbConnection& db) { return store::load_notebook_name(db, *primary); }));
    for (auto const& entry : m_pass1_entries) {
        m_result.errors.push_back(fmt::format("{}: {}", entry.title, entry.message));
        m_result.error_details.push_back(entry);
    }

    report(jobs::ImportPhase::pass2(0, m_notes_seen));
    auto read = read_pass(2);
    drain_groups();
    TRY(std::move(read));
    report(jobs::ImportPhase::pass2(m_processed, m_notes_seen));
    for (auto& entry : m_pass2_entries) {
        m_result.errors.push_back(fmt::format("note '{}': {}", entry.title, entry.message));
        m_result.error_details.push_back(std::move(entry));
    }
    log::info(log_target, "pass 2 (full parse + insert) complete",
        { log::display("notes_imported", std::to_string(m_result.notes_imported)),
            log::display("attachments", std::to_string(m_result.attachments_imported)),
            log::display("templates", std::to_string(m_result.templates_imported)),
            log::display("patient_notes", std::to_string(m_result.patient_notes_routed)),
            log::display("errors", std::to_string(m_result.errors.size())) });

    TRY(settle_masters());

    std::stable_sort(m_summaries.begin(), m_summaries.end(), [](auto const& a, auto const& b) {
        if (a.is_patient_docket != b.is_patient_docket)
            return !a.is_patient_docket;
        return a.notebook_name < b.notebook_name; // byte order: "Bell" before "adams"
    });
    m_result.notebooks = std::move(m_summaries);

    auto details = fmt::format("notes={} attachments={} dockets={} templates={} errors={}", m_result.notes_imported,
        m_result.attachments_imported, m_result.notebooks.size(), m_result.templates_imported, m_result.errors.size());
    auto const& actor = m_request.actor_user_id;
    TRY(with_db([&](DbConnection& db) { return store::audit_import_complete(db, actor, *primary, details); }));
    return std::move(m_result);
}

} // namespace

std::string import_target_name(std::optional<std::string> const& notebook_name, std::optional<std::string> const& file_name)
{
    if (notebook_name) {
        if (auto trimmed = trim(*notebook_name); !trimmed.empty())
            return std::string(trimmed);
    }
    if (file_name) {
        if (auto stem = trim(file_stem(*file_name)); !stem.empty())
            return std::string(stem);
    }
    return std::string(default_target_name);
}

Result<UploadEnexResponse> run_enex_import(AppState const& state, EnexImportRequest const& request)
{
    ImportRun run(state, request);
    auto result = run.run();
    // The notes stored so far reach the disk whatever became of the run. A
    // large import's flush takes seconds: the job keeps showing it is alive.
    auto flushing = std::async(std::launch::async, [&] { return sync_file_system(state.config->data_dir); });
    while (flushing.wait_for(flush_look_interval) != std::future_status::ready)
        run.keep_alive();
    auto flushed = flushing.get();
    if (result && !flushed)
        return std::move(flushed).error();
    return result;
}

} // namespace velmora::enex_import

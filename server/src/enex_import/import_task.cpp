#include "enex_import/import_task.hpp"

#include "blob/file_sync.hpp"
#include "blob/note_body.hpp"
#include "core/api_messages.hpp"
#include "core/blocking.hpp"
#include "core/text_bounds.hpp"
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
#include <nlohmann/json.hpp>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
// notes full of attachments end a group as a few hundred plain ones do.
// Each commit flushes the log and starts a new full-text segment that later
// merges rewrite: groups of a hundred spent more on those than on the
// notes. Four hundred plain notes hold the writer some 140 ms on a busy
// machine (load 20 on eight cores), which a change waiting behind them
// feels at most once.
constexpr std::size_t group_notes = 400;
// Groups past their reading at once: one flushing its files while the one
// before it commits. Each holds its notes' bodies in memory.
constexpr std::size_t groups_in_flight = 2;
// Threads converting notes (ENML to Markdown, body file written) while the
// file is read on: conversion costs about as much as the reading, and the
// notes of a group are independent of each other.
constexpr std::size_t converter_threads = 2;
constexpr std::chrono::milliseconds group_time { 250 };
// The phase of the report's entries that name a title or name cut to its bound.
constexpr std::string_view cut_phase = "pass2-cut";

// A title as the report and the job's messages name it: within the title
// bound, so a hostile title cannot swell the report.
std::string reported_title(std::string_view title)
{
    return std::string(cut_to_bound(TextBound::NoteTitle, title));
}
// A note that cannot be read and has no title that was read is named by
// where it stands in the file, so that the person can find it there.
constexpr std::string_view note_by_position = "note {} of {}";

// How an entry names a note: by its title, else by its place among the
// `total` notes pass 1 met; and the entry's text with the problem.
struct NoteName {
    std::string name;
    std::string text;
};
NoteName name_note(std::optional<std::string> const& title, std::size_t ordinal, std::size_t total, std::string_view message)
{
    if (title && !trim(*title).empty()) {
        auto name = reported_title(*title);
        auto text = fmt::format("note '{}': {}", name, message);
        return { std::move(name), std::move(text) };
    }
    auto name = fmt::format(fmt::runtime(note_by_position), ordinal + 1, total);
    auto text = fmt::format("{}: {}", name, message);
    return { std::move(name), std::move(text) };
}
constexpr std::size_t group_attachments = 1000;
constexpr std::uint64_t group_bytes = 64ull << 20;

// Runs `step`, which holds the database's writer, on the writer-holding
// thread and waits for it. The import itself runs on the blocking pool,
// nicer than the network threads; its commits did too, and on a busy
// processor a group's commit then took three to four times as long, with
// every user's change waiting behind it (100,000 notes beside one busy
// process per core: 89-98 s, against 60-62 s with the commits here).
template<class Step>
std::invoke_result_t<Step&> while_holding_the_writer(Step&& step)
{
    std::packaged_task<std::invoke_result_t<Step&>()> task(std::forward<Step>(step));
    auto done = task.get_future();
    boost::asio::post(writer_holding_pool(), std::move(task));
    return done.get();
}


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

std::string result_json(UploadEnexResponse const& result)
{
    nlohmann::json json;
    json["notebook_id"] = result.notebook_id;
    json["notebook_name"] = result.notebook_name;
    json["notes_imported"] = result.notes_imported;
    json["attachments_imported"] = result.attachments_imported;
    json["errors"] = result.errors;
    auto& details = json["error_details"] = nlohmann::json::array();
    for (auto const& entry : result.error_details)
        details.push_back({ { "title", entry.title }, { "message", entry.message }, { "phase", entry.phase } });
    auto& notebooks = json["notebooks"] = nlohmann::json::array();
    for (auto const& notebook : result.notebooks)
        notebooks.push_back({ { "notebook_id", notebook.notebook_id }, { "notebook_name", notebook.notebook_name },
            { "notes", notebook.notes }, { "is_patient_docket", notebook.is_patient_docket } });
    json["templates_imported"] = result.templates_imported;
    json["patient_notes_routed"] = result.patient_notes_routed;
    json["masters_generated"] = result.masters_generated;
    return json.dump();
}

// A finished import's stored result, while every docket it names is still
// there; nothing otherwise (or when the stored text does not read).
std::optional<UploadEnexResponse> stored_result(std::string const& text, std::map<std::string, std::int64_t> const& dockets)
{
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object())
        return std::nullopt;
    try {
        UploadEnexResponse result;
        result.notebook_id = json.at("notebook_id").get<std::int64_t>();
        result.notebook_name = json.at("notebook_name").get<std::string>();
        result.notes_imported = json.at("notes_imported").get<std::uint64_t>();
        result.attachments_imported = json.at("attachments_imported").get<std::uint64_t>();
        result.errors = json.at("errors").get<std::vector<std::string>>();
        for (auto const& entry : json.at("error_details"))
            result.error_details.push_back(
                { entry.at("title").get<std::string>(), entry.at("message").get<std::string>(), entry.at("phase").get<std::string>() });
        for (auto const& notebook : json.at("notebooks"))
            result.notebooks.push_back({ notebook.at("notebook_id").get<std::int64_t>(), notebook.at("notebook_name").get<std::string>(),
                notebook.at("notes").get<std::uint64_t>(), notebook.at("is_patient_docket").get<bool>() });
        result.templates_imported = json.at("templates_imported").get<std::uint64_t>();
        result.patient_notes_routed = json.at("patient_notes_routed").get<std::uint64_t>();
        result.masters_generated = json.at("masters_generated").get<std::uint64_t>();
        for (auto const& notebook : result.notebooks) {
            bool present = std::any_of(dockets.begin(), dockets.end(), [&](auto const& docket) { return docket.second == notebook.notebook_id; });
            if (!present)
                return std::nullopt;
        }
        return result;
    } catch (nlohmann::json::exception const&) {
        return std::nullopt;
    }
}

// The keys of the imports running now: a second upload of the same import
// while the first runs would store its notes twice.
class RunningImports {
public:
    bool enter(std::string const& key)
    {
        std::lock_guard lock(m_mutex);
        return m_keys.insert(key).second;
    }
    void leave(std::string const& key)
    {
        std::lock_guard lock(m_mutex);
        m_keys.erase(key);
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_keys;
};

RunningImports& running_imports()
{
    static RunningImports running;
    return running;
}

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
    void parse_error(int pass, std::string message);
    // An entry of pass 2 with its text in the result: "note '{title}': …"
    // unless the entry brings its own.
    void add_pass2_entry(UploadEnexErrorEntry entry, std::optional<std::string> text = std::nullopt);
    void pass1_on_note(enex::EnexHeadItem item);
    void pass2_on_note(enex::EnexNoteItem item);
    // A note pass 2 could not read: an error entry under the title pass 1
    // read for it, when it read one.
    void lost_note(std::size_t ordinal, std::string message);
    void store_note(enex::EnexNote note, std::vector<SpooledResource> spooled, std::int64_t notebook_id,
        Route route, bool is_template, std::optional<enex::PatientTitle> const& patient, std::size_t ordinal);
    // The group's notes converted, in file order: each becomes its place in
    // m_group_notes, or the refusal its conversion ended in.
    void take_converted();
    void refuse_note(UploadEnexErrorEntry entry, std::optional<std::string> progress_error = std::nullopt);
    // The docket `docket_key` of this import: the one an interrupted run of
    // it made, or a new one (recorded for the next retry).
    Result<std::int64_t> create_notebook(std::string const& wanted, bool is_patient, std::string const& docket_key);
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
    // Notes pass 1 could not read, in file order: named once pass 1 has
    // counted every note.
    struct LostInPass1 {
        std::size_t ordinal;
        std::optional<std::string> title; // as far as it was read whole
        std::string message;
    };
    std::vector<LostInPass1> m_pass1_lost;
    // Their entries, and the texts that go with them.
    std::vector<UploadEnexErrorEntry> m_pass1_lost_entries;
    std::vector<std::string> m_pass1_lost_texts;
    // Names the notes pass 1 lost.
    void name_pass1_losses();
    // Per note in file order, its title as pass 1 read it, or nothing for a
    // note pass 1 lost.
    std::vector<std::optional<std::string>> m_pass1_titles;
    // Pass 1 ended at a break outside every note (its entry says so).
    bool m_pass1_broke_off = false;
    std::size_t m_pass2_items = 0; // notes delivered or lost by pass 2
    AttachmentSpool* m_spool = nullptr;
    std::vector<UploadEnexErrorEntry> m_pass2_entries;
    std::vector<std::string> m_pass2_texts; // per entry, its text in the result

    KeyedInOrder<std::int64_t> m_notebooks;
    std::optional<std::int64_t> m_catch_all;
    std::vector<UploadEnexNotebookSummary> m_summaries;
    std::unordered_map<std::int64_t, std::size_t> m_summary_of;
    std::unordered_map<std::string, std::string> m_master_candidates;

    std::uint64_t m_processed = 0;
    UploadEnexResponse m_result;
    store::ImportResume m_resume;

    // Notes of pass 2 waiting for their group's commit, with the notes
    // refused before it in between, so results keep the file's order.
    // A note handed to a converter: its prepared rows and files, or why
    // it cannot be stored, with the names cut on the way.
    struct Converted {
        Result<store::ImportedNote> note;
        std::vector<std::string> cuts;
    };
    struct Waiting {
        std::optional<std::size_t> note; // index into m_group_notes
        std::optional<std::future<Converted>> converting;
        std::optional<UploadEnexErrorEntry> refused;
        std::optional<std::string> progress_error;
        std::optional<std::string> entry_text; // the refusal's own text in the result
        std::string title;
        std::int64_t notebook_id = 0;
        Route route = Route::Other;
        std::optional<enex::PatientTitle> patient;
        std::optional<std::string> earlier_note_id; // stored by an interrupted run
    };
    std::vector<Waiting> m_waiting;
    std::vector<store::ImportedNote> m_group_notes;
    std::size_t m_group_converting = 0;
    std::chrono::steady_clock::time_point m_group_started;
    std::size_t m_group_attachments = 0;
    std::uint64_t m_group_bytes = 0;

    // Groups past their reading, oldest first, while the next one is read
    // and prepared: each flushes its files as soon as it is handed over,
    // commits only after its own flush and after the group before it has
    // committed, so groups commit in file order and no row names a file
    // its flush has not reached, as without the overlap.
    struct InFlight {
        std::vector<Waiting> waiting;
        std::vector<store::ImportedNote> notes;
        std::shared_future<std::vector<Result<std::size_t>>> stored;
    };
    std::deque<std::unique_ptr<InFlight>> m_in_flight;
    // Hands the waiting group to a storing thread, once fewer than
    // groups_in_flight are on their way.
    void submit_group();
    // Waits for the oldest group in flight and settles its notes.
    void settle_oldest();
    // Every note read so far stored and settled, in file order.
    void drain_groups();
    void settle(std::vector<Waiting>& waiting, std::vector<store::ImportedNote> const& notes, std::vector<Result<std::size_t>> const& stored);

    jobs::ImportPhase m_last_phase = jobs::ImportPhase::pass1(0);
    std::chrono::steady_clock::time_point m_last_report = std::chrono::steady_clock::now();
    // Last: it is stopped and joined before anything its work refers to goes.
    boost::asio::thread_pool m_converters { converter_threads };
};

Result<void> ImportRun::read_pass(int pass)
{
    auto source = enex::FileSource::open(m_request.path);
    if (!source)
        return api_message::ImportOpenFile(m_request.path.filename().string(), pass, source.error().message());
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

void ImportRun::parse_error(int pass, std::string message)
{
    m_progress.error(fmt::format("pass {} parse: {}", pass, message));
    UploadEnexErrorEntry entry { fmt::format("(pass {} parse)", pass), std::move(message), fmt::format("pass{}", pass) };
    if (pass == 1)
        m_pass1_entries.push_back(std::move(entry));
    else
        add_pass2_entry(std::move(entry));
}

void ImportRun::add_pass2_entry(UploadEnexErrorEntry entry, std::optional<std::string> text)
{
    m_pass2_texts.push_back(text ? std::move(*text) : fmt::format("note '{}': {}", entry.title, entry.message));
    m_pass2_entries.push_back(std::move(entry));
}

void ImportRun::pass1_on_note(enex::EnexHeadItem item)
{
    if (!item) {
        if (item.error().in_note) {
            m_pass1_lost.push_back({ m_pass1_titles.size(), std::move(item.error().title), item.error().text() });
            m_pass1_titles.emplace_back();
            return;
        }
        m_pass1_broke_off = true;
        return parse_error(1, item.error().text());
    }
    ++m_notes_seen;
    m_pass1_titles.emplace_back(reported_title(item->title));
    auto const& title = item->title;
    auto patient = m_templates_upload || enex::is_template_title(title) ? std::nullopt : enex::classify_title(title);
    if (!patient)
        m_needs_catch_all = true;
    else
        m_patients[patient->canonical_key].push_back(std::move(*patient));
    if (m_notes_seen % pass1_report_every == 0 || overdue())
        report(jobs::ImportPhase::pass1(m_notes_seen));
}

void ImportRun::name_pass1_losses()
{
    for (auto& lost : m_pass1_lost) {
        auto named = name_note(lost.title, lost.ordinal, m_pass1_titles.size(), lost.message);
        m_progress.error(named.text);
        m_pass1_lost_entries.push_back({ std::move(named.name), std::move(lost.message), "pass1" });
        m_pass1_lost_texts.push_back(std::move(named.text));
    }
    m_pass1_lost.clear();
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
            return parse_error(2, item.error().text());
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
        auto progress_error = fmt::format("note '{}': {}", reported_title(note.title), message);
        refuse_note({ reported_title(note.title), std::move(message), "pass2-attachments" }, std::move(progress_error));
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
        refuse_note({ reported_title(note.title), api_message::ImportNoPatientNotebook(patient->canonical_key).detail(), "pass2-routing" });
        return;
    }
    // Only a reader that reads a title differently in the two passes gets a
    // note here with no catch-all docket planned; it is skipped like a
    // note without its patient's docket.
    if (!notebook) {
        refuse_note({ reported_title(note.title), api_message::ImportNoCatchAll().detail(), "pass2-routing" });
        return;
    }
    if (auto earlier = m_resume.notes.find(static_cast<std::int64_t>(ordinal)); earlier != m_resume.notes.end()) {
        // Stored by an interrupted run of this import: counted, not stored twice.
        m_waiting.push_back({ .title = note.title, .notebook_id = *notebook, .route = route, .patient = patient,
            .earlier_note_id = earlier->second });
    } else {
        store_note(std::move(*item), std::move(spooled), *notebook, route, is_template, patient, ordinal);
    }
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
        return parse_error(2, std::move(message));
    }
    // Pass 1 counted the note: it is done with, lost.
    ++m_processed;
    auto named = name_note(*title, ordinal, m_pass1_titles.size(), message);
    m_waiting.push_back({ .refused = UploadEnexErrorEntry { std::move(named.name), std::move(message), "pass2" },
        .progress_error = named.text, .entry_text = named.text });
    if (m_processed % pass2_report_every == 0 || overdue())
        report(jobs::ImportPhase::pass2(m_processed, m_notes_seen));
}

void ImportRun::store_note(enex::EnexNote note, std::vector<SpooledResource> spooled, std::int64_t notebook_id,
    Route route, bool is_template, std::optional<enex::PatientTitle> const& patient, std::size_t ordinal)
{
    if (m_group_converting == 0)
        m_group_started = std::chrono::steady_clock::now();
    // The bounds of a group are counted before conversion: the ENML stands
    // for the Markdown it becomes.
    m_group_bytes += note.content.size();
    for (auto const& resource : spooled) {
        if (resource.file) {
            ++m_group_attachments;
            m_group_bytes += resource.file->size();
        }
    }
    auto title = reported_title(note.title);
    std::optional<store::ImportMark> mark;
    if (m_request.import_key)
        mark = store::ImportMark { *m_request.import_key, static_cast<std::int64_t>(ordinal) };
    auto convert = std::make_shared<std::packaged_task<Converted()>>(
        [&state = m_state, note = std::move(note), spooled = std::move(spooled), notebook_id, actor = m_request.actor_user_id, is_template,
            mark = std::move(mark)]() mutable {
            std::vector<std::string> cuts;
            auto prepared = prepare_enex_note(state, note, std::move(spooled), notebook_id, actor, is_template, cuts);
            if (prepared)
                prepared->mark = std::move(mark);
            return Converted { std::move(prepared), std::move(cuts) };
        });
    m_waiting.push_back({ .converting = convert->get_future(), .title = std::move(title), .notebook_id = notebook_id, .route = route,
        .patient = patient });
    boost::asio::post(m_converters, [convert] { (*convert)(); });
    ++m_group_converting;
    if (m_group_converting >= group_notes || m_group_attachments >= group_attachments || m_group_bytes >= group_bytes
        || std::chrono::steady_clock::now() - m_group_started >= group_time)
        submit_group();
}

void ImportRun::take_converted()
{
    std::vector<Waiting> settled;
    settled.reserve(m_waiting.size());
    for (auto& waiting : m_waiting) {
        if (!waiting.converting) {
            settled.push_back(std::move(waiting));
            continue;
        }
        while (waiting.converting->wait_for(flush_look_interval) != std::future_status::ready)
            keep_alive();
        auto converted = waiting.converting->get();
        waiting.converting.reset();
        if (!converted.note) {
            auto message = converted.note.error().message();
            auto progress_error = fmt::format("note '{}': {}", waiting.title, message);
            settled.push_back({ .refused = UploadEnexErrorEntry { waiting.title, std::move(message), "pass2-insert" },
                .progress_error = std::move(progress_error) });
            continue;
        }
        // A cut is a warning, not a failure: the note is stored, the job counts no error.
        for (auto& cut : converted.cuts) {
            log::warn(log_target, "imported name cut to its bound", { log::text("note_id", converted.note->row.id), log::text("cut", cut) });
            settled.push_back({ .refused = UploadEnexErrorEntry { waiting.title, std::move(cut), std::string(cut_phase) } });
        }
        waiting.note = m_group_notes.size();
        m_group_notes.push_back(std::move(*converted.note));
        settled.push_back(std::move(waiting));
    }
    m_waiting = std::move(settled);
    m_group_converting = 0;
}

void ImportRun::submit_group()
{
    take_converted();
    if (m_group_notes.empty()) {
        // Only refusals: nothing to store, settled in their order after the
        // groups before them.
        while (!m_in_flight.empty())
            settle_oldest();
        std::vector<Result<std::size_t>> none;
        settle(m_waiting, m_group_notes, none);
        m_waiting.clear();
        return;
    }
    while (m_in_flight.size() >= groups_in_flight)
        settle_oldest();
    auto group = std::make_unique<InFlight>();
    group->waiting = std::exchange(m_waiting, {});
    group->notes = std::exchange(m_group_notes, {});
    m_group_attachments = 0;
    m_group_bytes = 0;
    std::shared_future<std::vector<Result<std::size_t>>> before;
    if (!m_in_flight.empty())
        before = m_in_flight.back()->stored;
    // The storing thread has the group's notes to itself until it is done;
    // this thread goes on reading and preparing the next group meanwhile.
    group->stored = std::async(std::launch::async, [&state = m_state, notes = &group->notes, before] {
        // The flush needs no lock: it runs while the group before commits.
        auto flushed = flush_enex_group_files(state);
        if (before.valid())
            before.wait();
        return while_holding_the_writer([&] {
            auto stored = store_enex_group(state, *notes, flushed);
            // Between two groups, with the database lock let go: a long
            // import would otherwise grow the WAL without bound. Restarting
            // it keeps new commits out too, so it runs here as well.
            state.db->keep_wal_bounded();
            return stored;
        });
    }).share();
    m_in_flight.push_back(std::move(group));
}

void ImportRun::settle_oldest()
{
    if (m_in_flight.empty())
        return;
    auto group = std::move(m_in_flight.front());
    m_in_flight.pop_front();
    // A flush can take seconds: the job keeps showing it is alive.
    while (group->stored.wait_for(flush_look_interval) != std::future_status::ready)
        keep_alive();
    settle(group->waiting, group->notes, group->stored.get());
}

void ImportRun::drain_groups()
{
    submit_group();
    while (!m_in_flight.empty())
        settle_oldest();
}

void ImportRun::settle(std::vector<Waiting>& waiting_notes, std::vector<store::ImportedNote> const& notes,
    std::vector<Result<std::size_t>> const& stored)
{
    for (auto& waiting : waiting_notes) {
        if (waiting.refused) {
            if (waiting.progress_error)
                m_progress.error(std::move(*waiting.progress_error));
            add_pass2_entry(std::move(*waiting.refused), std::move(waiting.entry_text));
            continue;
        }
        std::string const* note_id = nullptr;
        if (waiting.earlier_note_id) {
            note_id = &*waiting.earlier_note_id;
        } else {
            auto const& result = stored[*waiting.note];
            if (!result) {
                auto message = result.error().message();
                m_progress.error(fmt::format("note '{}': {}", waiting.title, message));
                add_pass2_entry({ waiting.title, std::move(message), "pass2-insert" });
                continue;
            }
            m_result.attachments_imported += *result;
            note_id = &notes[*waiting.note].row.id;
        }
        ++m_result.notes_imported;
        if (waiting.route == Route::Template)
            ++m_result.templates_imported;
        if (waiting.route == Route::Patient) {
            ++m_result.patient_notes_routed;
            // The first master-like note of a patient in file order becomes
            // the docket's master note.
            if (!waiting.patient->is_visit)
                m_master_candidates.try_emplace(waiting.patient->canonical_key, *note_id);
        }
        if (auto summary = m_summary_of.find(waiting.notebook_id); summary != m_summary_of.end())
            ++m_summaries[summary->second].notes;
    }
}

Result<std::int64_t> ImportRun::create_notebook(std::string const& wanted_whole, bool is_patient, std::string const& docket_key)
{
    auto const& actor = m_request.actor_user_id;
    auto wanted = std::string(trim(cut_to_bound(TextBound::NotebookName, wanted_whole)));
    if (trim(wanted_whole).size() > wanted.size()) {
        auto message = api_message::ImportDocketNameCut(max_notebook_name_chars).detail();
        log::warn(log_target, "imported name cut to its bound", { log::text("cut", message) });
        m_pass1_entries.push_back({ wanted, std::move(message), std::string(cut_phase) });
    }
    std::int64_t id = 0;
    if (auto earlier = m_resume.dockets.find(docket_key); earlier != m_resume.dockets.end()) {
        id = earlier->second;
    } else {
        std::optional<store::ImportDocketMark> mark;
        if (m_request.import_key)
            mark = store::ImportDocketMark { *m_request.import_key, docket_key };
        id = TRY(with_db([&](DbConnection& db) { return store::create_unique_notebook(db, wanted, actor, mark); }));
    }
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
        // An interrupted run of this import may have made it already.
        if (TRY(with_db([&, id = notebook_id](DbConnection& db) { return store::load_master_note_id(db, id); })))
            continue;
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

    if (auto const& key = m_request.import_key) {
        m_resume = TRY(with_db([&](DbConnection& db) { return store::open_enex_import(db, *key); }));
        if (m_resume.result_json) {
            if (auto stored = stored_result(*m_resume.result_json, m_resume.dockets)) {
                log::info(log_target, "import already finished; answering its stored result",
                    { log::display("notes_imported", std::to_string(stored->notes_imported)) });
                return std::move(*stored);
            }
            // Its dockets were deleted since: the file is imported anew.
            m_resume = TRY(with_db([&](DbConnection& db) -> Result<store::ImportResume> {
                TRY(store::forget_enex_import(db, *key));
                return store::open_enex_import(db, *key);
            }));
        } else if (!m_resume.notes.empty() || !m_resume.dockets.empty()) {
            log::info(log_target, "resuming an interrupted import",
                { log::display("notes_stored", std::to_string(m_resume.notes.size())),
                    log::display("dockets", std::to_string(m_resume.dockets.size())) });
        }
    }

    report(jobs::ImportPhase::pass1(0));
    TRY(read_pass(1));
    name_pass1_losses();
    report(jobs::ImportPhase::pass1(m_notes_seen));
    if (m_notes_seen == 0)
        return api_message::ImportNoNotes();
    log::info(log_target, "pass 1 (titles) complete",
        { log::display("notes", std::to_string(m_notes_seen)), log::display("patients", std::to_string(m_patients.size())),
            log::display("needs_catchall", m_needs_catch_all ? "true" : "false"),
            log::display("parse_errors", std::to_string(m_pass1_lost_entries.size() + m_pass1_entries.size())) });

    for (auto const& [key, records] : m_patients) {
        auto id = TRY(create_notebook(enex::docket_display_name(records), true, "patient:" + key));
        m_notebooks[key] = id;
    }
    if (m_needs_catch_all)
        m_catch_all = TRY(create_notebook(import_target_name(m_request.notebook_name, m_request.file_name), false, "catch-all"));

    std::optional<std::int64_t> primary = m_catch_all;
    if (!primary && !m_notebooks.empty())
        primary = m_notebooks.begin()->second;
    if (!primary)
        return api_message::ImportNoNotes();
    m_result.notebook_id = *primary;
    m_result.notebook_name = TRY(with_db([&](DbConnection& db) { return store::load_notebook_name(db, *primary); }));
    for (std::size_t i = 0; i < m_pass1_lost_entries.size(); ++i) {
        m_result.errors.push_back(std::move(m_pass1_lost_texts[i]));
        m_result.error_details.push_back(std::move(m_pass1_lost_entries[i]));
    }
    for (auto const& entry : m_pass1_entries) {
        m_result.errors.push_back(fmt::format("{}: {}", entry.title, entry.message));
        m_result.error_details.push_back(entry);
    }

    report(jobs::ImportPhase::pass2(0, m_notes_seen));
    auto read = read_pass(2);
    drain_groups();
    TRY(std::move(read));
    report(jobs::ImportPhase::pass2(m_processed, m_notes_seen));
    for (std::size_t i = 0; i < m_pass2_entries.size(); ++i) {
        m_result.errors.push_back(std::move(m_pass2_texts[i]));
        m_result.error_details.push_back(std::move(m_pass2_entries[i]));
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
    // A keyed import's result is what every retry of it answers from now on.
    std::optional<std::string> json;
    std::optional<store::FinishedImport> keyed;
    if (auto const& key = m_request.import_key) {
        json = result_json(m_result);
        keyed = store::FinishedImport { *key, *json };
    }
    TRY(with_db([&](DbConnection& db) { return store::finish_enex_import(db, actor, *primary, std::move(details), keyed); }));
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

std::string enex_import_key(std::string_view file_sha256, std::optional<std::string> const& notebook_name,
    std::optional<std::string> const& file_name, std::string_view actor_user_id)
{
    // Hashed: the docket name may be a patient's name.
    return blob::sha256_hex(fmt::format("enex-import\n{}\n{}\n{}", file_sha256, import_target_name(notebook_name, file_name), actor_user_id));
}

Result<UploadEnexResponse> run_enex_import(AppState const& state, EnexImportRequest const& request)
{
    struct Running {
        std::optional<std::string> key;
        ~Running()
        {
            if (key)
                running_imports().leave(*key);
        }
    } running;
    if (request.import_key) {
        if (!running_imports().enter(*request.import_key))
            return api_message::ImportAlreadyRunning();
        running.key = request.import_key;
    }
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

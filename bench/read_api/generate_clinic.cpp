// Fills a data directory that the server has already created and migrated
// (server.db, notes/, media/) with a realistic clinic: staff with live
// sessions, patient dockets with master notes, visit notes of 1-20 KB of
// clinical-looking Markdown with their full-text rows, tags, templates,
// grants and attachment blobs named by content hash.
//
//   generate_clinic <data_dir> [--dockets N] [--notes N] [--attachments N] [--seed N]
//
// Writes <data_dir>/bench.json with the session tokens and samples of ids.

#include <openssl/evp.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Run settings with the defaults used when an option is absent. The notes figure is a total that
// includes the template notes and the one master note per docket, so it is a target for the whole
// table and not for visit notes alone.
struct Options {
    fs::path data_dir;
    int dockets = 5000;
    int notes = 100000;
    int attachments = 20000;
    std::uint64_t seed = 20240601;
};

// ---- SQLite ----

class Db {
public:
    // The open flags leave out SQLITE_OPEN_CREATE, so a missing server.db is an error instead of a
    // new, empty database without tables.
    explicit Db(fs::path const& path)
    {
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
            throw std::runtime_error("open " + path.string() + ": " + sqlite3_errmsg(m_db));
        // A lock held by another connection is waited for up to 10,000 ms before a statement fails
        // as busy.
        sqlite3_busy_timeout(m_db, 10000);
    }
    // The _v2 close tolerates statements that are still prepared: SQLite then keeps the connection
    // until the last of them is finalized.
    ~Db() { sqlite3_close_v2(m_db); }
    void exec(std::string const& sql)
    {
        char* error = nullptr;
        if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is allocated by SQLite, so it is copied into a string and freed before
            // the throw.
            std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error(sql.substr(0, 60) + ": " + text);
        }
    }
    sqlite3* raw() { return m_db; }

private:
    sqlite3* m_db = nullptr;
};

// A prepared statement that is reused for many rows. The bind methods return the object so that
// one row reads as a chain ending in run(), which leaves the statement ready for the next row.
// Parameter numbers start at 1, as in SQLite.
class Stmt {
public:
    Stmt(Db& db, char const* sql)
        : m_db(db.raw())
    {
        if (sqlite3_prepare_v2(m_db, sql, -1, &m_stmt, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sql).substr(0, 60) + ": " + sqlite3_errmsg(m_db));
    }
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt& text(int i, std::string_view v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call. Callers rely on this when
        // they bind temporaries such as the result of rfc3339(), which may be gone before run()
        // steps the statement.
        sqlite3_bind_text(m_stmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt& null(int i)
    {
        sqlite3_bind_null(m_stmt, i);
        return *this;
    }
    Stmt& integer(int i, std::int64_t v)
    {
        sqlite3_bind_int64(m_stmt, i, v);
        return *this;
    }
    void run()
    {
        // Only statements that return no rows fit here: a SELECT that found something would give
        // SQLITE_ROW and be reported as a failure.
        if (sqlite3_step(m_stmt) != SQLITE_DONE)
            throw std::runtime_error(std::string("step: ") + sqlite3_errmsg(m_db));
        // SQLite refuses new bindings on a statement that has been stepped but not reset, so the
        // reset has to come before the next row's chain.
        sqlite3_reset(m_stmt);
        // A reset alone keeps the old values. Clearing them means that a parameter left out of a
        // later chain is stored as NULL and not as the previous row's value.
        sqlite3_clear_bindings(m_stmt);
    }
    // The value belongs to the connection, not to this statement: it is the rowid of the latest
    // insert by any Stmt on the same Db. Read it before another insert runs.
    std::int64_t last_rowid() const { return sqlite3_last_insert_rowid(m_db); }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// ---- small helpers ----

std::string sha256_hex(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    // Each byte gives two digits, high half first, so byte 0xAF becomes "af" and the 32 bytes of a
    // SHA-256 digest become 64 characters.
    for (unsigned i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// The single source of randomness, with one engine behind all helpers. Each call advances the same
// sequence, so adding, removing or reordering a draw anywhere changes every id, text and choice
// drawn after it, even for the same seed.
class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_engine(seed)
    {
    }
    // Both ends are included, and low must not be greater than high.
    int between(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_engine); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_engine); }
    // Returns a reference into the container, so it holds only as long as the container is not
    // changed. The container must not be empty, since the draw would then be between(0, -1).
    template<class Container>
    auto const& pick(Container const& items)
    {
        return items[static_cast<std::size_t>(between(0, static_cast<int>(std::size(items)) - 1))];
    }
    // Builds a version 4 UUID from 32 hex digits, with hyphens after digits 8, 12, 16 and 20 to
    // give the 8-4-4-4-12 form.
    std::string uuid()
    {
        static constexpr char hex[] = "0123456789abcdef";
        std::string id;
        for (int i = 0; i < 32; ++i) {
            int nibble = between(0, 15);
            if (i == 12)
                nibble = 4;
            // Digit 16 carries the UUID variant and must be 8, 9, a or b. Keeping the low two bits
            // of the draw does that: 13 & 3 is 1, so the digit becomes 9.
            if (i == 16)
                nibble = 8 + (nibble & 3);
            id += hex[nibble];
            if (i == 7 || i == 11 || i == 15 || i == 19)
                id += '-';
        }
        return id;
    }
    std::string bytes(std::size_t count)
    {
        std::string out(count, '\0');
        for (auto& c : out)
            c = static_cast<char>(between(0, 255));
        return out;
    }
    std::mt19937_64& engine() { return m_engine; }

private:
    std::mt19937_64 m_engine;
};

// Formats the time in UTC, which is what makes the literal +00:00 true; 0 gives
// "1970-01-01T00:00:00+00:00". The fields have a fixed width, so for the years used here comparing
// two results as text also compares them in time.
std::string rfc3339(std::time_t seconds)
{
    std::tm parts {};
    gmtime_r(&seconds, &parts);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    return text;
}

// ---- clinical vocabulary ----

constexpr std::array surnames = { "Reyes", "Okafor", "Lindqvist", "Moreau", "Tanaka", "Kowalski", "Haddad", "Novak", "Fischer", "Silva",
    "O'Brien", "Nguyen", "Petrov", "Mensah", "García", "Müller", "Rossi", "Jensen", "Dubois", "Kaur", "Yilmaz", "Andersen", "Costa",
    "Ivanova", "Bakker", "Schmidt", "Hoffmann", "Dvořák", "Nakamura", "Ferreira", "Walsh", "Byrne", "Lopez", "Sato", "Chen", "Ahmed" };
constexpr std::array given_names = { "Alma", "Tomas", "Ingrid", "Élodie", "Kenji", "Marta", "Omar", "Petra", "Jonas", "Lucia", "Sean",
    "Linh", "Irina", "Kwame", "Sofía", "Lena", "Marco", "Freja", "Amélie", "Harpreet", "Emre", "Nils", "Beatriz", "Olga", "Daan",
    "Greta", "Felix", "Zdeněk", "Yuki", "Rui", "Aoife", "Ciara", "Diego", "Haruto", "Wei", "Fatima" };
constexpr std::array conditions = { "essential hypertension", "type 2 diabetes mellitus", "atrial fibrillation", "chronic obstructive pulmonary disease",
    "asthma", "hypothyroidism", "chronic kidney disease stage 3", "major depressive disorder", "generalised anxiety disorder", "osteoarthritis of the knee",
    "gastro-oesophageal reflux disease", "hyperlipidaemia", "heart failure with reduced ejection fraction", "migraine without aura",
    "iron deficiency anaemia", "benign prostatic hyperplasia", "psoriasis", "rheumatoid arthritis", "obstructive sleep apnoea", "gout",
    "coronary artery disease", "peripheral neuropathy", "urinary tract infection", "community-acquired pneumonia", "cellulitis of the lower leg" };
constexpr std::array symptoms = { "chest pain", "shortness of breath", "palpitations", "fatigue", "dizziness", "headache", "productive cough",
    "lower back pain", "abdominal pain", "nausea", "swelling of both ankles", "joint stiffness", "low mood", "poor sleep", "frequent urination",
    "blurred vision", "wheeze on exertion", "heartburn after meals", "numbness in both feet", "fever and chills" };
constexpr std::array medications = { "metformin", "lisinopril", "amlodipine", "atorvastatin", "levothyroxine", "apixaban", "bisoprolol",
    "salbutamol", "tiotropium", "sertraline", "omeprazole", "furosemide", "allopurinol", "paracetamol", "ibuprofen", "ramipril", "insulin glargine",
    "methotrexate", "tamsulosin", "amoxicillin", "doxycycline", "prednisolone", "gabapentin", "empagliflozin" };
constexpr std::array frequencies = { "once daily", "twice daily", "three times daily", "at night", "as needed", "weekly" };
constexpr std::array findings = { "heart sounds normal, no murmur", "chest clear on auscultation", "mild bibasal crackles", "abdomen soft and non-tender",
    "no peripheral oedema", "pitting oedema to mid-shin", "reduced range of movement in the right knee", "pedal pulses palpable",
    "thyroid not enlarged", "no lymphadenopathy", "fundoscopy unremarkable", "capillary refill under two seconds", "irregularly irregular pulse" };
constexpr std::array plans = { "continue current medication and review in three months", "increase the dose and recheck blood pressure in two weeks",
    "order full blood count, renal function and HbA1c", "refer to cardiology for echocardiogram", "arrange spirometry and inhaler technique review",
    "start a statin after discussing risks and benefits", "lifestyle advice given on diet, exercise and smoking cessation",
    "safety-netting advice given; return if symptoms worsen", "refer to physiotherapy", "book ECG and 24-hour Holter monitor",
    "repeat urine culture after the antibiotic course", "discussed with the patient, who agrees with the plan" };
// Serves two purposes: visit note titles are drawn from it, and each entry also becomes one
// template note. An added entry therefore takes one note away from the visit notes.
constexpr std::array visit_kinds = { "Follow-up visit", "Annual review", "Acute visit", "Telephone consultation", "Medication review",
    "Results discussion", "Home visit", "Pre-operative assessment", "Discharge summary", "Referral letter" };
constexpr std::array tag_names = { "hypertension", "diabetes", "cardiology", "respiratory", "mental-health", "renal", "musculoskeletal",
    "urgent", "follow-up", "results", "referral", "medication", "vaccination", "paediatrics", "geriatrics", "dermatology", "endocrine",
    "infection", "pain", "falls-risk", "anticoagulation", "smoking", "obesity", "pregnancy", "palliative", "Allergy", "Asthma", "COPD",
    "CKD", "ECG", "Lab", "Imaging", "Consent", "Safeguarding", "Travel", "Nutrition", "Sleep", "Vision", "Hearing", "Wound-care" };
constexpr std::array mime_types = { "image/png", "image/jpeg", "application/pdf", "text/plain", "image/svg+xml", "application/dicom" };
constexpr std::array file_stems = { "ECG", "scan", "lab-results", "referral", "x-ray chest", "discharge letter", "consent form", "photo wound",
    "spirometry", "Holter report" };

// Appends whole sections in a fixed rotation until the target is reached, so a body is never cut
// in the middle of a sentence and ends up at or somewhat above target_bytes. The extra 512 bytes
// reserved leave room for the section that crosses the target.
std::string clinical_body(Random& random, std::string const& patient, std::size_t target_bytes)
{
    std::string body;
    body.reserve(target_bytes + 512);
    body += "# " + patient + "\n\n";
    int section = 0;
    while (body.size() < target_bytes) {
        switch (section++ % 5) {
        case 0:
            // The first pick is wrapped in std::string because the arrays hold plain char
            // pointers, and a literal plus a pointer does not compile. Once the left side is a
            // string, later picks can be appended as they are.
            body += "## Subjective\n\nPatient presents with " + std::string(random.pick(symptoms)) + " for " + std::to_string(random.between(1, 14))
                + (random.chance(0.5) ? " days" : " weeks") + ". Known history of " + random.pick(conditions) + " and "
                + random.pick(conditions) + ". Reports " + random.pick(symptoms) + " on and off; denies " + random.pick(symptoms) + ".\n\n";
            break;
        case 1:
            // The temperature is put together from digits: a fixed 3, then 6 to 9, then one
            // decimal. Draws of 7 and 4 give 37.4, and the range is 36.0 to 39.9.
            body += "## Objective\n\nBP " + std::to_string(random.between(100, 185)) + "/" + std::to_string(random.between(60, 110)) + " mmHg, HR "
                + std::to_string(random.between(48, 130)) + " bpm, SpO2 " + std::to_string(random.between(88, 100)) + "%, temperature 3"
                + std::to_string(random.between(6, 9)) + "." + std::to_string(random.between(0, 9)) + " °C. On examination "
                + random.pick(findings) + "; " + random.pick(findings) + ".\n\n";
            break;
        case 2:
            body += "## Medications\n\n";
            // Counting down draws the number of lines once; a draw in the loop condition would be
            // repeated on each pass. Doses are multiples of five from 5 to 500 mg, so a draw of 20
            // gives 100 mg.
            for (int i = random.between(1, 4); i > 0; --i)
                body += "- " + std::string(random.pick(medications)) + " " + std::to_string(random.between(1, 100) * 5) + " mg "
                    + random.pick(frequencies) + "\n";
            body += "\n";
            break;
        case 3:
            body += "## Assessment\n\n" + std::string(random.pick(conditions)) + (random.chance(0.5) ? ", stable" : ", not well controlled")
                + ". Differential includes " + random.pick(conditions) + ". HbA1c " + std::to_string(random.between(38, 95))
                + " mmol/mol, eGFR " + std::to_string(random.between(25, 110)) + ".\n\n";
            break;
        default:
            body += "## Plan\n\n1. " + std::string(random.pick(plans)) + ".\n2. " + random.pick(plans) + ".\n3. " + random.pick(plans) + ".\n\n";
            break;
        }
    }
    return body;
}

// Replaces an existing file of the same name. The directory must already exist, as the stream does
// not create it.
void write_file(fs::path const& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also leaves the stream in a failed state, so this one test covers both the
    // open and the write.
    if (!out)
        throw std::runtime_error("writing " + path.string());
}

Options parse(int argc, char** argv)
{
    if (argc < 2)
        throw std::runtime_error("usage: generate_clinic <data_dir> [--dockets N] [--notes N] [--attachments N] [--seed N]");
    Options options;
    options.data_dir = argv[1];
    // Options are read as name and value pairs after the directory, hence the step of two. When a
    // name is repeated, the last value wins.
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string name = argv[i];
        long long value = std::atoll(argv[i + 1]);
        if (name == "--dockets")
            options.dockets = static_cast<int>(value);
        else if (name == "--notes")
            options.notes = static_cast<int>(value);
        else if (name == "--attachments")
            options.attachments = static_cast<int>(value);
        else if (name == "--seed")
            options.seed = static_cast<std::uint64_t>(value);
        else
            throw std::runtime_error("unknown option " + name);
    }
    return options;
}

// One generated account. The token is the raw value that a client presents; the sessions table
// receives only its hash, so this list is what bench.json is later filled from.
struct Staff {
    std::string id;
    std::string role;
    std::string token;
};

} // namespace

int main(int argc, char** argv)
try {
    auto options = parse(argc, argv);
    auto started = std::chrono::steady_clock::now();
    Random random(options.seed);
    Db db(options.data_dir / "server.db");
    // Saves the waits for the disk during the load. It has to come before BEGIN, because SQLite
    // does not change this setting inside a transaction.
    db.exec("PRAGMA synchronous = OFF");
    // All rows go into one transaction, which spares a commit for each insert and means that a
    // failed run leaves no rows behind. The files written under notes/ and media/ are outside it.
    db.exec("BEGIN");

    // Staff: one administrator, doctors, nurses, intake stations, each with a session.
    std::vector<Staff> staff;
    {
        Stmt user(db, "INSERT INTO users (id, email, display_name, role, password_hash, active) VALUES (?1, ?2, ?3, ?4, 'not-a-hash', 1)");
        Stmt session(db, "INSERT INTO sessions (token, user_id, expires_at) VALUES (?1, ?2, '2200-01-01T00:00:00+00:00')");
        auto add = [&](std::string const& role, int n) {
            // Members in braces are initialised from left to right, so the id is always drawn
            // before the token. The token is two UUIDs joined without a separator, 72 characters
            // long.
            Staff member { random.uuid(), role, random.uuid() + random.uuid() };
            std::string name = role == "doctor" ? "Dr " + std::string(random.pick(surnames)) : std::string(random.pick(given_names)) + " " + random.pick(surnames);
            user.text(1, member.id).text(2, role + std::to_string(n) + "@clinic.test").text(3, name).text(4, role).run();
            session.text(1, sha256_hex(member.token)).text(2, member.id).run();
            staff.push_back(member);
        };
        // The order and counts of these calls fix the positions in staff: 0 is the administrator,
        // 1 to 12 the doctors, 13 to 20 the nurses, 21 and 22 the intake stations. Code further
        // down uses 0, 13 and 20 directly, so a change here must be carried there.
        add("admin", 1);
        for (int i = 1; i <= 12; ++i)
            add("doctor", i);
        for (int i = 1; i <= 8; ++i)
            add("nurse", i);
        for (int i = 1; i <= 2; ++i)
            add("intake", i);
    }
    // These point into staff, which must not grow or be reordered from here on, or the pointers
    // would dangle.
    std::vector<Staff const*> doctors;
    for (auto const& member : staff) {
        if (member.role == "doctor")
            doctors.push_back(&member);
    }

    // Tags.
    std::vector<std::int64_t> tag_ids;
    {
        Stmt tag(db, "INSERT INTO tags (name) VALUES (?1)");
        for (auto const* name : tag_names) {
            tag.text(1, name).run();
            tag_ids.push_back(tag.last_rowid());
        }
    }

    Stmt notebook(db, "INSERT INTO notebooks (name, owner_user_id, patient_canonical_key, is_shared, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    // A docket and its master note refer to each other. The docket is inserted first without a
    // master, the note is then inserted with the docket's id, and this update closes the circle.
    Stmt master(db, "UPDATE notebooks SET master_note_id = ?1 WHERE id = ?2");
    Stmt grant(db, "INSERT OR IGNORE INTO notebook_acl (notebook_id, user_id, permission) VALUES (?1, ?2, ?3)");
    Stmt note(db, "INSERT INTO notes (id, notebook_id, title, body_path, created_at, updated_at, created_by_user_id, is_template, is_shared, is_deleted) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 0, ?9)");
    // The full-text row is given the rowid of its note, which is what ties a search hit to the row
    // in notes.
    Stmt fts(db, "INSERT INTO notes_fts (rowid, title, body) VALUES (?1, ?2, ?3)");
    // What the server records beside each body it writes, so that a read
    // checks the body as it does a note written through the server; older
    // schemas have no such columns.
    std::unique_ptr<Stmt> body_check;
    // With LIMIT 0 the query reads no rows, but it still fails to compile if a column is missing.
    // The failure is not an error here: the pointer stays null and add_note skips the step.
    if (sqlite3_exec(db.raw(), "SELECT body_size, body_sha256 FROM notes LIMIT 0", nullptr, nullptr, nullptr) == SQLITE_OK)
        body_check = std::make_unique<Stmt>(db, "UPDATE notes SET body_size = ?1, body_sha256 = ?2 WHERE rowid = ?3");
    // The note list's preview, kept on the row where the schema has it.
    std::unique_ptr<Stmt> preview;
    // Same probe as above. The cut is made by SQL's substr, which counts characters and not bytes
    // in text, so names such as "García" are not split inside a letter.
    if (sqlite3_exec(db.raw(), "SELECT preview FROM notes LIMIT 0", nullptr, nullptr, nullptr) == SQLITE_OK)
        preview = std::make_unique<Stmt>(db, "UPDATE notes SET preview = substr(?1, 1, 300) WHERE rowid = ?2");
    // add_note may draw the same tag twice for one note. OR IGNORE lets a pair that the table
    // already holds pass without an error, so a note can end up with fewer tags than were drawn.
    Stmt note_tag(db, "INSERT OR IGNORE INTO note_tags (note_id, tag_id) VALUES (?1, ?2)");
    Stmt attachment(db, "INSERT INTO attachments (note_id, hash, mime_type, filename, size_bytes, rel_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");

    // Read once so that all dates are relative to the same instant. They therefore move with the
    // time of the run, even when the seed stays the same.
    std::time_t const now = std::time(nullptr);
    std::time_t const three_years = 3 * 365 * 24 * 3600;
    std::vector<std::string> all_notes;
    all_notes.reserve(static_cast<std::size_t>(options.notes));
    std::uint64_t body_bytes = 0;

    // Creates one complete note: body file, notes row, the optional columns, full-text row and up
    // to three tags. It returns the new id, which the docket loop needs for the master note.
    auto add_note = [&](std::int64_t notebook_id, std::string const& title, std::string const& patient, std::string const& author,
                        bool is_template, bool is_deleted) {
        auto id = random.uuid();
        auto body = clinical_body(random, patient, static_cast<std::size_t>(random.between(1024, 20 * 1024)));
        body_bytes += body.size();
        write_file(options.data_dir / "notes" / (id + ".md"), body);
        auto created = now - random.between(0, static_cast<int>(three_years));
        // The update falls up to 30 days after creation and is capped at the present when bound
        // below: a note created 10 days ago with a draw of 25 days is stored as updated now, not
        // 15 days ahead.
        auto updated = created + random.between(0, 30 * 24 * 3600);
        note.text(1, id).integer(2, notebook_id).text(3, title).text(4, id + ".md").text(5, rfc3339(created)).text(6, rfc3339(std::min(updated, now)))
            .text(7, author).integer(8, is_template).integer(9, is_deleted);
        note.run();
        // Must be read before the full-text and tag inserts, which would replace the connection's
        // last rowid. The three statements that follow find the note by this number, not by its
        // UUID.
        auto const rowid = note.last_rowid();
        if (body_check)
            body_check->integer(1, static_cast<std::int64_t>(body.size())).text(2, sha256_hex(body)).integer(3, rowid).run();
        if (preview)
            preview->text(1, body).integer(2, rowid).run();
        fts.integer(1, rowid).text(2, title).text(3, body).run();
        for (int i = random.between(0, 3); i > 0; --i)
            note_tag.text(1, id).integer(2, random.pick(tag_ids)).run();
        all_notes.push_back(id);
        return id;
    };

    // Templates live in one docket of their own.
    notebook.text(1, "Templates").text(2, staff[0].id).null(3).integer(4, 1).text(5, rfc3339(now - three_years)).run();
    auto template_docket = notebook.last_rowid();
    for (auto const* kind : visit_kinds)
        add_note(template_docket, std::string(kind) + " template", "Template", staff[0].id, true, false);

    // Patient dockets, each with a master note, then the visit notes spread over them.
    std::vector<std::int64_t> dockets;
    // Runs parallel to dockets: the same index gives a docket's id and its patient's name, so both
    // lists must be appended to together.
    std::vector<std::string> patients;
    for (int i = 0; i < options.dockets; ++i) {
        // Months 10 to 12 and days 10 to 28 always have two digits and exist in every year, so no
        // padding or calendar check is needed. The running number keeps names unique when the same
        // surname, given name and date are drawn again.
        std::string patient = std::string(random.pick(surnames)) + ", " + random.pick(given_names) + " (" + std::to_string(random.between(1930, 2020))
            + "-" + std::to_string(random.between(10, 12)) + "-" + std::to_string(random.between(10, 28)) + ") #" + std::to_string(i + 1);
        auto const* owner = random.pick(doctors);
        // Creation times are one second apart in insertion order, starting three years ago, so no
        // two patient dockets share one.
        notebook.text(1, patient).text(2, owner->id).text(3, "key-" + std::to_string(i + 1)).integer(4, random.chance(0.3) ? 1 : 0)
            .text(5, rfc3339(now - three_years + i)).run();
        auto id = notebook.last_rowid();
        dockets.push_back(id);
        patients.push_back(patient);
        // About a fifth of the dockets get one grant: half of these are "write", and "read" and
        // "limited" take a quarter each. The doctor is drawn without regard to the owner, so the
        // two can be the same person.
        if (random.chance(0.2))
            grant.integer(1, id).text(2, random.pick(doctors)->id).text(3, random.chance(0.5) ? "write" : (random.chance(0.5) ? "read" : "limited")).run();
        auto master_id = add_note(id, "Patient summary — " + patient, patient, owner->id, false, false);
        master.text(1, master_id).integer(2, id).run();
    }
    // With the defaults, 10 templates and 5,000 master notes are already there, which leaves
    // 94,990. If they alone exceed the requested total the result is negative, the loop does not
    // run, and the total stays above the option's value.
    int remaining = options.notes - static_cast<int>(all_notes.size());
    for (int i = 0; i < remaining; ++i) {
        // One draw selects both the docket and the patient name. With the defaults a docket gets
        // 19 visit notes on average, but the spread is random.
        auto index = static_cast<std::size_t>(random.between(0, options.dockets - 1));
        // Four in five notes are by a doctor, who need not be the docket's owner; the rest are by
        // a nurse, positions 13 to 20 in staff.
        auto author = random.chance(0.8) ? random.pick(doctors)->id : staff[static_cast<std::size_t>(random.between(13, 20))].id;
        std::string title = std::string(random.pick(visit_kinds)) + " — " + random.pick(conditions);
        // About one visit note in fifty is marked deleted. It still gets its body file, full-text
        // row and tags like any other.
        add_note(dockets[index], title, patients[index], author, false, random.chance(0.02));
        if ((i + 1) % 10000 == 0)
            std::cerr << "notes: " << (i + 1) << "/" << remaining << "\n";
    }

    // Attachments: blobs named by their hash; about one in twenty repeats an earlier blob.
    std::vector<std::int64_t> attachment_ids;
    std::vector<std::string> hashes;
    std::uint64_t blob_bytes = 0;
    for (int i = 0; i < options.attachments; ++i) {
        auto const& owner_note = random.pick(all_notes);
        std::string hash;
        std::int64_t size = 0;
        // The first attachment always takes the other branch, as there is nothing to repeat yet.
        // With the defaults about 1,000 of the 20,000 rows share an earlier blob.
        if (!hashes.empty() && random.chance(0.05)) {
            hash = random.pick(hashes);
            // Only hashes are kept in memory, so the size of a repeated blob is taken from its
            // file, which write_file has closed by now.
            size = static_cast<std::int64_t>(fs::file_size(options.data_dir / "media" / hash));
        } else {
            auto bytes = random.bytes(static_cast<std::size_t>(random.between(1024, 32 * 1024)));
            hash = sha256_hex(bytes);
            size = static_cast<std::int64_t>(bytes.size());
            write_file(options.data_dir / "media" / hash, bytes);
            // Counts new blobs only, so the total printed at the end is what was written to
            // media/, not the sum of size_bytes over the rows.
            blob_bytes += bytes.size();
            hashes.push_back(hash);
        }
        auto filename = std::string(random.pick(file_stems)) + " " + std::to_string(i + 1) + (random.chance(0.5) ? ".png" : ".pdf");
        attachment.text(1, owner_note).text(2, hash).text(3, random.pick(mime_types)).text(4, filename).integer(5, size).text(6, hash).run();
        attachment_ids.push_back(attachment.last_rowid());
    }
    // No ANALYZE and no FTS5 'optimize': the file stays as the server's own
    // inserts would leave it, so the query plans measured are the server's.
    db.exec("COMMIT");

    // What the load runs need: tokens and samples of readable ids.
    std::ofstream out(options.data_dir / "bench.json");
    // The JSON is written by hand without escaping. That works because its strings are role names,
    // hex digits and hyphens only.
    out << "{\"tokens\":{";
    for (std::size_t i = 0; i < staff.size(); ++i)
        out << (i ? "," : "") << "\"" << staff[i].role << (i) << "\":\"" << staff[i].token << "\"";
    out << "},\"admin_token\":\"" << staff[0].token << "\",\"doctor_token\":\"" << doctors[0]->token << "\",\"nurse_token\":\"" << staff[13].token
        << "\",\"note_ids\":[";
    // Ids are drawn with replacement, so a note can occur more than once in the sample. The list
    // to draw from is never empty, because the templates are always created.
    for (int i = 0; i < 2000; ++i)
        out << (i ? "," : "") << "\"" << random.pick(all_notes) << "\"";
    out << "],\"attachment_ids\":[";
    // The second condition keeps pick away from an empty list when no attachments were asked for;
    // the array is then written as [].
    for (int i = 0; i < 500 && i < static_cast<int>(attachment_ids.size()); ++i)
        out << (i ? "," : "") << random.pick(attachment_ids);
    out << "]}\n";

    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("generated %d dockets, %zu notes (%.1f MB of bodies), %d attachments (%.1f MB of blobs) in %.1f s\n", options.dockets,
        all_notes.size(), double(body_bytes) / 1e6, options.attachments, double(blob_bytes) / 1e6, seconds);
    return 0;
} catch (std::exception const& error) {
    // The handler belongs to main's function-level try, so main's locals are already destroyed
    // when it runs. Closing the database has then rolled back a transaction that had not reached
    // COMMIT.
    std::fprintf(stderr, "generate_clinic: %s\n", error.what());
    return 1;
}

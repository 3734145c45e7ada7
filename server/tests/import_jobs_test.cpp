// The import job registry with a clock the tests move: the JSON of a job in
// every phase, replacement on the same id, the window of recent errors,
// completion and failure, and the two pruning rules at their boundaries.

#include "jobs/import_jobs.hpp"
#include "jobs/job_runner.hpp"
#include "core/record_json.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using jobs::ImportJobs;
using jobs::ImportPhase;

// 2024-05-06T07:08:09Z
constexpr auto epoch = std::chrono::sys_seconds { std::chrono::seconds { 1714979289 } };

// The registry asks the lambda for the time, and the lambda reads the member now, so a test moves
// the clock by assigning to it. Keep now declared before the registry, so that it has its value
// when the registry is built.
class ImportJobsTest : public ::testing::Test {
protected:
    jobs::TimePoint now = epoch;
    ImportJobs registry { [this] { return now; } };

    // Dereferences the snapshot unchecked, so the id must belong to an existing job.
    std::string json(std::string const& id) { return to_json_text(*registry.snapshot(id)); }
};

TEST_F(ImportJobsTest, AFreshJobAndEveryPhaseInJson)
{
    registry.create("a-1");
    // Compared as a whole string, so the order of the members counts too. A running job writes
    // completed_at and summary as null instead of leaving them out.
    EXPECT_EQ(json("a-1"), R"({"job_id":"a-1","started_at":"2024-05-06T07:08:09Z","updated_at":"2024-05-06T07:08:09Z",)"
                           R"("completed_at":null,"phase":{"kind":"uploading","bytes_received":0},"error_count":0,)"
                           R"("recent_errors":[],"summary":null})");

    struct PhaseCase {
        ImportPhase phase;
        std::string json;
    };
    // Each kind writes only the members that belong to it: "complete" has nothing but its kind,
    // and "pass2" is the one with a total.
    std::vector<PhaseCase> const cases = {
        { ImportPhase::uploading(4194304), R"({"kind":"uploading","bytes_received":4194304})" },
        { ImportPhase::pass1(100), R"({"kind":"pass1","titles_seen":100})" },
        { ImportPhase::pass2(50, 120), R"({"kind":"pass2","notes_processed":50,"total":120})" },
        { ImportPhase::complete(), R"({"kind":"complete"})" },
        { ImportPhase::failed("bad request: x"), R"({"kind":"failed","error":"bad request: x"})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(to_json_text(c.phase), c.json);

    // Times keep their fraction with 3, 6 or 9 digits, still with "Z".
    now += 120ms;
    registry.set_pass1("a-1", 7);
    EXPECT_EQ(registry.snapshot("a-1")->phase, ImportPhase::pass1(7));
    // 120 ms past the whole second is written with three digits, as ".120". The update of the
    // phase also moved updated_at.
    EXPECT_NE(json("a-1").find(R"("updated_at":"2024-05-06T07:08:09.120Z")"), std::string::npos);
}

TEST_F(ImportJobsTest, CreatingAnIdAgainStartsTheJobOver)
{
    registry.create("same");
    // Gives the first job a phase and an error, so that the checks below can tell a fresh job from
    // one that kept its state.
    registry.set_pass2("same", 50, 100);
    registry.record_error("same", "note 'x': y");
    // The clock moves so that the new job's started_at differs from the old one's.
    now += 5s;
    registry.create("same");
    auto job = registry.snapshot("same");
    EXPECT_EQ(job->phase, ImportPhase::uploading(0));
    EXPECT_EQ(job->error_count, 0u);
    EXPECT_TRUE(job->recent_errors.empty());
    EXPECT_EQ(job->started_at, now);
    // The earlier upload's updates now land in the new job.
    registry.set_uploading("same", 10);
    EXPECT_EQ(registry.snapshot("same")->phase, ImportPhase::uploading(10));
}

TEST_F(ImportJobsTest, RecentErrorsKeepTheLastTenAndCompletionCountsTheSummary)
{
    registry.create("j");
    // Twelve errors against a window of ten: "error 1" and "error 2" fall out, so the window runs
    // from "error 3" to "error 12", while the count stays at 12.
    for (int i = 1; i <= 12; ++i)
        registry.record_error("j", fmt::format("error {}", i));
    auto job = registry.snapshot("j");
    EXPECT_EQ(job->error_count, 12u);
    ASSERT_EQ(job->recent_errors.size(), 10u);
    EXPECT_EQ(job->recent_errors.front(), "error 3");
    EXPECT_EQ(job->recent_errors.back(), "error 12");

    now += 1s;
    jobs::UploadEnexResponse summary;
    // Two errors here against twelve recorded, so the count after completion shows which of them
    // won: it becomes 2, and the window of recent texts is left as it was.
    summary.errors = { "one", "two" };
    registry.complete("j", summary);
    job = registry.snapshot("j");
    EXPECT_EQ(job->phase, ImportPhase::complete());
    EXPECT_EQ(job->error_count, 2u);
    EXPECT_EQ(job->recent_errors.size(), 10u);
    EXPECT_EQ(job->completed_at, now);
    EXPECT_EQ(job->updated_at, now);
    EXPECT_EQ(job->summary, summary);

    // No order is enforced, but completed_at stays.
    auto const completed = now;
    now += 1s;
    // An update that arrives after completion is accepted, but it must not move the time of
    // completion.
    registry.set_pass1("j", 3);
    EXPECT_EQ(registry.snapshot("j")->completed_at, completed);

    // The clock has moved twice by one second, so this job is made and failed at 07:08:11, the
    // time expected in its JSON.
    registry.create("f");
    registry.fail("f", "missing 'file' multipart field");
    EXPECT_NE(json("f").find(R"("completed_at":"2024-05-06T07:08:11Z","phase":{"kind":"failed","error":"missing 'file' multipart field"})"),
        std::string::npos)
        << json("f");
}

// An update may name a job that does not exist. It must neither throw nor create the job, which
// the last line checks.
TEST_F(ImportJobsTest, UpdatesOfAnUnknownIdDoNothing)
{
    registry.set_pass1("nobody", 1);
    registry.record_error("nobody", "x");
    registry.complete("nobody", {});
    registry.fail("nobody", "x");
    EXPECT_FALSE(registry.snapshot("nobody"));
}

// One job and the age at which prune() looks at it. The flag finish selects the rule: a finished
// job is measured from its completion, a running one from its last update.
struct PruneCase {
    std::string name;
    bool finish;
    std::chrono::seconds age; // since completion, or since the last update
    bool kept;
};

// Both limits are inclusive: a finished job is dropped at exactly 3600 s and a running one at
// exactly 24 h, while one second less keeps either.
TEST_F(ImportJobsTest, PruneDropsFinishedJobsAfterAnHourAndStalledOnesAfterADay)
{
    std::vector<PruneCase> const cases = {
        { "done 3599 s ago", true, 3599s, true },
        { "done 3600 s ago", true, 3600s, false },
        { "done 3601 s ago", true, 3601s, false },
        { "running, quiet 23 h 59 min 59 s", false, 24h - 1s, true },
        { "running, quiet 24 h", false, 24h, false },
    };
    for (auto const& c : cases) {
        // Back to the start for each case, because the previous one moved the clock forward by its
        // own age.
        now = epoch;
        registry.create(c.name);
        // Failing counts as finishing for the one-hour rule, so no summary is needed here.
        if (c.finish)
            registry.fail(c.name, "x");
        else
            registry.set_pass2(c.name, 1, 2);
        now = epoch + c.age;
        registry.prune();
        EXPECT_EQ(registry.snapshot(c.name).has_value(), c.kept) << c.name;
    }
}

} // namespace
} // namespace velmora

namespace velmora {
namespace {

// Two administrators pick the same id. The registry stores each job under an id scoped to its
// administrator, so failing the second must leave the first in its uploading phase.
TEST(ImportJobRuns, EachAdministratorsJobIdsAreHisOwn)
{
    auto registry = std::make_shared<jobs::ImportJobs>();
    // Constructing the run already puts the job in the registry: nothing else is called on it
    // before its snapshot is read below.
    jobs::ImportJobRun const first(registry, "admin-a", std::string("upload-1"));
    jobs::ImportJobRun const second(registry, "admin-b", std::string("upload-1"));
    second.progress().fail("the second upload failed");

    auto mine = registry->snapshot(jobs::ImportJobs::scoped_id("admin-a", "upload-1"));
    ASSERT_TRUE(mine.has_value());
    EXPECT_EQ(mine->job_id, "upload-1") << "shown as the client named it";
    EXPECT_EQ(mine->phase.kind, jobs::ImportPhase::Kind::Uploading) << "another administrator's job of the same id leaves it be";
    auto theirs = registry->snapshot(jobs::ImportJobs::scoped_id("admin-b", "upload-1"));
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(theirs->phase.kind, jobs::ImportPhase::Kind::Failed);
    // The client's bare id is not a key of the registry, so a lookup has to go through
    // scoped_id().
    EXPECT_FALSE(registry->snapshot("upload-1").has_value());
}

} // namespace
} // namespace velmora

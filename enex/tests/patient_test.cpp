/*
 * Pins down how note titles and single words are recognised: patient titles, template titles and
 * notebooks, docket headings, key characters and word shapes. The title cases come from a JSON
 * file, which shared_title_cases turns into expected values for classify_title; the other tests
 * keep their inputs beside the assertions. The visit and master builders supply the records for
 * the docket test. The tests share no mutable state, so they can run in any order.
 */
#include "velmora/enex/patient.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::enex {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the title's own
// namespace, outside the unnamed one below. There it would not be found, and a failed comparison
// could not show these fields.
void PrintTo(PatientTitle const& title, std::ostream* out)
{
    *out << "{key=" << title.canonical_key << ", display=" << title.display_name
         << ", number=" << title.trailing_number.value_or("(none)") << ", visit=" << title.is_visit << "}";
}

namespace {

struct TitleCase {
    std::string title;
    // Empty when classify_title must reject the title.
    std::optional<PatientTitle> expected;
};

// A visit record never carries a trailing number here, and is_visit is set.
PatientTitle visit(std::string key, std::string display)
{
    return { std::move(key), std::move(display), std::nullopt, true };
}

PatientTitle master(std::string key, std::string display, std::optional<std::string> number = std::nullopt)
{
    return { std::move(key), std::move(display), std::move(number), false };
}

// The cases the interface's looksLikePatientName reads too.
std::vector<TitleCase> shared_title_cases()
{
    // A file that cannot be opened reads as empty input, on which parse throws. The test then
    // fails instead of running without cases.
    std::ifstream file(VELMORA_PATIENT_NAMES_FILE);
    auto const shared = nlohmann::json::parse(file);
    std::vector<TitleCase> cases;
    // The lookups use at(), so a missing or misspelt key throws rather than passing as null.
    for (auto const& entry : shared.at("cases")) {
        TitleCase test_case { entry.at("name").get<std::string>(), std::nullopt };
        auto const& answer = entry.at("classify_title");
        // A null answer means "not a patient title" and leaves expected empty; an object must hold
        // all four fields, of which only trailing_number may be null.
        if (!answer.is_null()) {
            test_case.expected = PatientTitle {
                answer.at("canonical_key").get<std::string>(),
                answer.at("display_name").get<std::string>(),
                answer.at("trailing_number").is_null() ? std::nullopt
                                                       : std::optional(answer.at("trailing_number").get<std::string>()),
                answer.at("is_visit").get<bool>(),
            };
        }
        cases.push_back(std::move(test_case));
    }
    return cases;
}

TEST(ClassifyTitle, AnswersPerTitle)
{
    auto const cases = shared_title_cases();
    // Without this an empty case list would pass with nothing compared.
    ASSERT_FALSE(cases.empty());
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.title);
        auto const actual = classify_title(test_case.title);
        EXPECT_EQ(actual, test_case.expected);
    }
}

TEST(ClassifyTitle, TrimsUnicodeWhiteSpaceOnly)
{
    // U+2003 EM SPACE is White_Space; U+200B ZERO WIDTH SPACE is not.
    auto const trimmed = classify_title("\u2003SMITH, John 12345\u2003");
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->display_name, "SMITH, John 12345");
    // The U+200B stays in front of SMITH, and the title is then no longer accepted.
    auto const kept = classify_title("\u200BSMITH, John");
    EXPECT_FALSE(kept);
}

struct TemplateCase {
    std::string title;
    bool expected;
};

// The prefix counts in any letter case, but a colon or blank has to follow it: "Templates: all"
// matches, while "Templates" alone and "Templated note" do not. "example" needs no word boundary,
// so "counterexample" matches.
TEST(IsTemplateTitle, MatchesPrefixesAndExampleAnywhere)
{
    std::vector<TemplateCase> const cases = {
        { "Template: visit", true },
        { "template visit", true },
        { "TEMPLATES follow-up", true },
        { "Templates: all", true },
        { "Templates", false },
        { "Template", false },
        { "Templated note", false },
        { " Template: visit", false }, // not trimmed
        { "An example note", true },
        { "counterexample", true },
        { "EXAMPLES", true },
        { "SMITH, John", false },
        { "", false },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.title);
        EXPECT_EQ(is_template_title(test_case.title), test_case.expected);
    }
}

// Both slash and backslash end a component, and only the last extension is cut off.
// "a.template.enex" leaves "a.template", which matches; "notes.template" leaves "notes", which
// does not. A leading dot starts no extension, so ".template" is all stem.
TEST(IsTemplateNotebookName, LooksAtTheStemOfTheLastComponent)
{
    struct Case {
        std::optional<std::string> name;
        bool expected;
    };
    std::vector<Case> const cases = {
        { "Clinic Templates.enex", true },
        { "my-template.ENEX", true },
        { ".template", true },
        { "patients.enex", false },
        { std::nullopt, false },
        { "", false },
        { "exports/Templates/patients.enex", false },
        { "C:\\Users\\a\\TEMPLATE-set.enex", true },
        { "dir/", false },
        { "template.d/x.enex", false },
        { "notes.template", false }, // only the stem counts
        { "a.template.enex", true },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name.value_or("(none)"));
        // The view points into test_case.name, which outlives the call.
        std::optional<std::string_view> const name = test_case.name
            ? std::optional<std::string_view>(*test_case.name)
            : std::nullopt;
        EXPECT_EQ(is_template_notebook_name(name), test_case.expected);
    }
}

TEST(DocketDisplayName, PrefersTheFirstMasterLikeRecord)
{
    auto const john_visit = visit("smith:john", "John Smith");
    auto const later_visit = visit("smith:john", "Johnny Smith");
    auto const john_master = master("smith:john", "SMITH, John 12345", "12345");
    auto const second_master = master("smith:john", "SMITH John");

    // The master wins although a visit stands before it, and the second master changes nothing.
    std::vector<PatientTitle> const visit_then_master = { john_visit, john_master, second_master };
    EXPECT_EQ(docket_display_name(visit_then_master), "SMITH, John 12345");
    // Without a master the first record gives the name, whatever the key order; an empty list
    // gives an empty string.
    std::vector<PatientTitle> const visits_only = { later_visit, john_visit };
    EXPECT_EQ(docket_display_name(visits_only), "Johnny Smith");
    EXPECT_EQ(docket_display_name({}), "");
}

TEST(CanonicalKeyChars, KeepsAlphanumericsAndHyphens)
{
    EXPECT_EQ(canonical_key_chars("O'Neil-Hart,"), "ONeil-Hart");
    EXPECT_EQ(canonical_key_chars("López."), "López");
    EXPECT_EQ(canonical_key_chars("Ⅻ½٣"), "Ⅻ½٣"); // letter and other numbers, Arabic-Indic digit
    EXPECT_EQ(canonical_key_chars("a_b c\u00A0d"), "abcd");
    EXPECT_EQ(canonical_key_chars("x\xFFy"), "xy"); // an ill-formed byte is dropped
}

TEST(WordTests, FollowTheirDefinitions)
{
    // A date is three non-empty digit groups joined by slashes. Group length is free, as "1/2/3"
    // shows.
    EXPECT_TRUE(is_date_token("12/03/1985"));
    EXPECT_TRUE(is_date_token("1/2/3"));
    EXPECT_FALSE(is_date_token("12/03"));
    EXPECT_FALSE(is_date_token("12-03-1985"));
    EXPECT_FALSE(is_date_token("a/b/c"));
    EXPECT_FALSE(is_date_token("1//3"));
    EXPECT_FALSE(is_date_token("1/2/3/4"));

    // At least one letter is needed and no lower-case one may occur, so the ß in "STRAßE" rules it
    // out. Hyphens, dots and both apostrophes may stand between or after letters, blanks may not.
    EXPECT_TRUE(is_id_like_token("SMITH"));
    EXPECT_TRUE(is_id_like_token("DOE-SMITH"));
    EXPECT_TRUE(is_id_like_token("ST."));
    EXPECT_TRUE(is_id_like_token("O'BRIEN"));
    EXPECT_TRUE(is_id_like_token("D’ANGELO"));
    EXPECT_TRUE(is_id_like_token("MÜLLER"));
    EXPECT_TRUE(is_id_like_token("MU\u0308LLER")); // the umlaut as a combining mark
    EXPECT_FALSE(is_id_like_token("Smith"));
    EXPECT_FALSE(is_id_like_token("STRAßE"));
    EXPECT_FALSE(is_id_like_token("'"));
    EXPECT_FALSE(is_id_like_token("A\xFF"));
    EXPECT_FALSE(is_id_like_token("123"));
    EXPECT_FALSE(is_id_like_token("VAN DER BERG"));
    EXPECT_FALSE(is_id_like_token(""));

    EXPECT_TRUE(is_initial_token("J"));
    EXPECT_TRUE(is_initial_token("J."));
    EXPECT_TRUE(is_initial_token("j.."));
    EXPECT_FALSE(is_initial_token("JO"));
    EXPECT_FALSE(is_initial_token("1."));
    EXPECT_FALSE(is_initial_token("."));
    EXPECT_TRUE(is_initial_token("É."));
    EXPECT_TRUE(is_initial_token("E\u0301."));
    EXPECT_FALSE(is_initial_token("ÉL."));
    EXPECT_FALSE(is_initial_token("\u0301."));
}

} // namespace
} // namespace velmora::enex

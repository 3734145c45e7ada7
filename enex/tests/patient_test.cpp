#include "velmora/enex/patient.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velmora::enex {

void PrintTo(PatientTitle const& title, std::ostream* out)
{
    *out << "{key=" << title.canonical_key << ", display=" << title.display_name
         << ", number=" << title.trailing_number.value_or("(none)") << ", visit=" << title.is_visit << "}";
}

namespace {

struct TitleCase {
    std::string title;
    std::optional<PatientTitle> expected;
};

PatientTitle visit(std::string key, std::string display)
{
    return { std::move(key), std::move(display), std::nullopt, true };
}

PatientTitle master(std::string key, std::string display, std::optional<std::string> number = std::nullopt)
{
    return { std::move(key), std::move(display), std::move(number), false };
}

std::vector<TitleCase> const title_cases = {
    // Visit form: visit type, colon, name; dates are not names.
    { "New Patient: John Smith", visit("smith:john", "John Smith") },
    { "new patient 2: John A. Smith 12/03/1985", visit("smith:john", "John Smith") },
    { "Regular Patient: Mary Jones12/03/1985", visit("jones:mary", "Mary Jones") },
    { "Pap Smear: SMITH, Jane", visit("jane:smith", "SMITH, Jane") },
    { "IV therapy: Ana María López", visit("lópez:ana", "Ana López") },
    { "Obstetric Visit: Smith", std::nullopt },
    { "Follow up: John Smith", std::nullopt },
    { "  New Patient:   John   Smith  ", visit("smith:john", "John Smith") },
    { "New  Patient: John Smith", std::nullopt },                     // two blanks: no visit type
    { "New Patient Review: Kim Lee 1/2/3", visit("lee:kim", "Kim Lee") }, // first table hit wins
    { "Surgical Patient: Ann Bo 4/5/2020 extra", visit("extra:ann", "Ann extra") },
    { "Nutrition Patient: Eva Roe1/2/3/4", visit("roe1:eva", "Eva Roe1/") }, // a third '/' is not taken
    { "Vaccine, Mesigyna, Depoprovera Schedule: Lia Paz", visit("paz:lia", "Lia Paz") },
    { "Pap Smear: 12/03/1985", std::nullopt },
    // A visit title with fewer than two name words is tried as a master-like title.
    { "New Patient: SMITH", std::nullopt },
    // Comma form.
    { "SMITH, John 12345", master("smith:john", "SMITH, John 12345", "12345") },
    { "SMITH, 12345", master("smith:", "SMITH, 12345", "12345") },
    { "SMITH, John 12", master("smith:john", "SMITH, John 12") },
    { "SMITH, 12", master("smith:12", "SMITH, 12") },
    { "SMITH,", std::nullopt },
    { "SMITH,    ", std::nullopt },
    { "O'BRIEN, Mary", std::nullopt },
    { "DOE-SMITH, Jo", master("doe-smith:jo", "DOE-SMITH, Jo") },
    { "MÜLLER, Hans", std::nullopt }, // a capital is an ASCII capital
    { "VAN DER BERG, Anna", master("van:anna", "VAN DER BERG, Anna") },
    // Space form.
    { "SMITH John A.", master("smith:john", "SMITH John A.") },
    { "SMITH J. 12 345", master("smith:j", "SMITH J. 12 345", "12345") },
    { "SMITH 12345", master("smith:smith", "SMITH 12345", "12345") },
    { "John Smith 12345", master("smith:john", "John Smith 12345", "12345") },
    { "John Smith", std::nullopt },
    { "Jane Doe 12", std::nullopt },
    { "SMITH Jane 12", master("smith:12", "SMITH Jane 12") }, // a short number stays a name word
    { "Invoice 2023", master("invoice:invoice", "Invoice 2023", "2023") },
    { "MRI results for John", master("mri:john", "MRI results for John") },
    { "CBC today", master("cbc:today", "CBC today") },
    { "J. K. 123", master("j:k", "J. K. 123", "123") }, // "J." is ID-like: surname first
    { "SMITH", std::nullopt },
    // Keys keep non-ASCII letters, lower-cased in full, and drop punctuation.
    { "STRAßE, Jörg", std::nullopt },
    { "Pap Smear: ÉLODIE O'Neil-Hart", visit("oneil-hart:élodie", "ÉLODIE O'Neil-Hart") },
    { "Pap Smear: ΟΔΥΣΣΕΥΣ Παππάς", visit("παππάς:οδυσσευς", "ΟΔΥΣΣΕΥΣ Παππάς") },
    // Templates are never patients.
    { "Template: visit", std::nullopt },
    { "TEMPLATES follow-up", std::nullopt },
    { "An example note", std::nullopt },
    { "SMITH, John (EXAMPLE)", std::nullopt },
    { " Template: SMITH, John", std::nullopt },
    { "Templates", std::nullopt },
    // Nothing to classify.
    { "", std::nullopt },
    { " \t\u00A0\u3000 ", std::nullopt },
};

TEST(ClassifyTitle, AnswersPerTitle)
{
    for (auto const& test_case : title_cases) {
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
    auto const kept = classify_title("\u200BSMITH, John");
    EXPECT_FALSE(kept);
}

struct TemplateCase {
    std::string title;
    bool expected;
};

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

    std::vector<PatientTitle> const visit_then_master = { john_visit, john_master, second_master };
    EXPECT_EQ(docket_display_name(visit_then_master), "SMITH, John 12345");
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
    EXPECT_TRUE(is_date_token("12/03/1985"));
    EXPECT_TRUE(is_date_token("1/2/3"));
    EXPECT_FALSE(is_date_token("12/03"));
    EXPECT_FALSE(is_date_token("12-03-1985"));
    EXPECT_FALSE(is_date_token("a/b/c"));
    EXPECT_FALSE(is_date_token("1//3"));
    EXPECT_FALSE(is_date_token("1/2/3/4"));

    EXPECT_TRUE(is_id_like_token("SMITH"));
    EXPECT_TRUE(is_id_like_token("DOE-SMITH"));
    EXPECT_TRUE(is_id_like_token("ST."));
    EXPECT_FALSE(is_id_like_token("Smith"));
    EXPECT_FALSE(is_id_like_token("O'BRIEN"));
    EXPECT_FALSE(is_id_like_token("123"));
    EXPECT_FALSE(is_id_like_token("VAN DER BERG"));
    EXPECT_FALSE(is_id_like_token(""));

    EXPECT_TRUE(is_initial_token("J"));
    EXPECT_TRUE(is_initial_token("J."));
    EXPECT_TRUE(is_initial_token("j.."));
    EXPECT_FALSE(is_initial_token("JO"));
    EXPECT_FALSE(is_initial_token("1."));
    EXPECT_FALSE(is_initial_token("."));
    EXPECT_FALSE(is_initial_token("É."));
}

} // namespace
} // namespace velmora::enex

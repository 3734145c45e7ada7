#pragma once
// The Windows print's output file name: "velmora-pdf-out-" + six random
// ASCII letters or digits + ".pdf", created new; a clash draws again. The
// creation (CreateFileW with CREATE_NEW) is handed in, so the rule is the
// same everywhere.

#include "pdf/error_text.hpp"

#include "velmora/common/result.hpp"

#include <functional>
#include <string>

namespace velmora::pdf::windows {

enum class Created { Yes, NameTaken };
// Creates the named file new; the error is the system's text.
using CreateNew = std::function<Result<Created, ErrorText>(std::string const& name)>;
// One random character of A–Z, a–z, 0–9.
using DrawCharacter = std::function<char()>;

char draw_random_character();
// The name that was created; fails with the creation's error, or after
// `attempts` clashes in a row.
Result<std::string, ErrorText> create_output_file(CreateNew const& create_new, DrawCharacter const& draw = draw_random_character, int attempts = 100);

} // namespace velmora::pdf::windows

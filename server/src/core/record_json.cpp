/*
 * Lets record_json.hpp escape strings without including the shared JSON text header.
 */
#include "core/record_json.hpp"

#include "velmora/common/json_text.hpp"

#include <cstdint>

namespace velmora {

void json_text::append_string(std::string& out, std::string_view text)
{
    append_json_string(out, text);
}

} // namespace velmora
